// Arbitrary bytes as a pointer timeline (`vesk run --input`): either refused with a
// "NAME:LINE: reason" message for a line of the text, or read into events that keep the
// format's rules (frames from 1, times from 0 and finite, each kind in order, known phases and
// pointer ids, finite positions).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/InputTimeline.h"

using namespace Vesk::Engine;

namespace {
void Check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto timeline = InputTimeline::Parse(text, "f", error);
    if (!timeline) {
        Check(error.rfind("f:", 0) == 0 && error.find(": ", 2) != std::string::npos);
        return 0;
    }
    Check(error.empty());
    const InputTimeline::Event* lastFrame = nullptr;
    const InputTimeline::Event* lastTime = nullptr;
    for (const auto& e : timeline->events()) {
        Check(e.line >= 1 && e.sample.pointerId >= kMouseMiddlePointer);
        Check(std::isfinite(e.sample.position.x) && std::isfinite(e.sample.position.y));
        if (e.atTime) {
            Check(std::isfinite(e.time) && e.time >= 0 && (!lastTime || lastTime->time <= e.time));
            lastTime = &e;
        } else {
            Check(e.frame >= 1 && (!lastFrame || lastFrame->frame <= e.frame));
            lastFrame = &e;
        }
    }
    return 0;
}
