/*
 * Collects pointer samples in one queue and turns them into the current mouse position and the
 * list of held touches. Injected samples wait in a function-local static state; TakeFrameSamples
 * adds those of the polled sources, passes them in order through Apply and returns the same
 * samples to its caller. Finger ids are kept beside Input::touches, index for index, so the two
 * lists have to change together.
 */
#include "engine/Input.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace Vesk::Engine {

namespace {

struct InputState {
    std::vector<PointerSample> queued;
    std::vector<std::shared_ptr<InputSource>> sources;
    std::vector<int> touchIds;  // parallel to Input::touches
};

InputState& State() {
    static InputState s;
    return s;
}

void Apply(const PointerSample& s) {
    // Negative ids are mouse buttons: press, move and release alike just set the one mouse
    // position.
    if (s.pointerId < 0) {
        Input::mousePosition = {s.position.x, s.position.y, 0.0f};
        return;
    }
    auto& ids = State().touchIds;
    auto it = std::find(ids.begin(), ids.end(), s.pointerId);
    const auto index = static_cast<size_t>(it - ids.begin());
    if (s.phase == PointerPhase::Release) {
        if (it == ids.end()) return;
        // Erasing the same index from both lists keeps them parallel: with fingers 4, 7, 9 held,
        // releasing 7 leaves 4, 9 and finger 9 moves to index 1.
        ids.erase(it);
        Input::touches.erase(Input::touches.begin() + static_cast<std::ptrdiff_t>(index));
    } else if (it == ids.end()) {
        ids.push_back(s.pointerId);
        Input::touches.push_back(s.position);
    } else {
        Input::touches[index] = s.position;
    }
}

}  // namespace

Touch Input::GetTouch(int index) {
    const auto& ids = State().touchIds;
    if (index < 0 || static_cast<size_t>(index) >= ids.size())
        throw std::out_of_range("touch index " + std::to_string(index) + " out of range (" +
                                std::to_string(ids.size()) + " held)");
    return {ids[static_cast<size_t>(index)], touches[static_cast<size_t>(index)]};
}

void Input::Inject(const PointerSample& sample) { State().queued.push_back(sample); }

void Input::AddSource(std::shared_ptr<InputSource> source) {
    if (source) State().sources.push_back(std::move(source));
}

void Input::RemoveSource(const InputSource* source) {
    std::erase_if(State().sources, [source](const auto& s) { return s.get() == source; });
}

std::vector<PointerSample> Input::TakeFrameSamples() {
    auto& state = State();
    // A source may remove itself while polled; poll a snapshot.
    const auto sources = state.sources;
    for (const auto& source : sources) source->Poll(state.queued);
    std::vector<PointerSample> out;
    // The swap empties the queue, so no sample is handed out twice.
    out.swap(state.queued);
    for (const auto& s : out) Apply(s);
    return out;
}

void Input::Reset() {
    mousePosition = {};
    touches.clear();
    auto& state = State();
    state.queued.clear();
    state.sources.clear();
    state.touchIds.clear();
}

}  // namespace Vesk::Engine
