#pragma once
// The player's pointer input. Three kinds of source feed it through one queue: a scripted
// timeline (tests, bots, reproducible runs), a window's mouse and touches, or nothing at all
// (headless). The event system drains the queue once per frame and routes what it finds.
#include <memory>
#include <vector>

#include "engine/Math.h"

namespace Vesk::Engine {

// Pointer ids: touches are finger ids (0 and up); the mouse is −1 for the primary button,
// −2 for the secondary and −3 for the middle one.
inline constexpr int kMouseLeftPointer = -1;
inline constexpr int kMouseRightPointer = -2;
inline constexpr int kMouseMiddlePointer = -3;

enum class PointerPhase { Press, Move, Release };

// One change of one pointer, in screen pixels from the bottom-left corner.
struct PointerSample {
    PointerPhase phase = PointerPhase::Move;
    int pointerId = kMouseLeftPointer;
    Vector2 position{};
};

// Something that produces pointer samples once per frame (a replayed timeline, a window).
class InputSource {
public:
    virtual ~InputSource() = default;
    // Appends the samples due in the frame about to be processed.
    virtual void Poll(std::vector<PointerSample>& out) = 0;
};

// A held touch as scripts read it.
struct Touch {
    int fingerId = 0;
    Vector2 position{};
};

struct Input {
    // The mouse position and the held touches, as the latest samples left them.
    static inline Vector3 mousePosition{};
    static inline std::vector<Vector2> touches;
    static int touchCount() { return static_cast<int>(touches.size()); }
    // The held touch at `index` (0 to touchCount() - 1, in the order the fingers came down);
    // throws std::out_of_range for another index.
    static Touch GetTouch(int index);
    // The first touch while the screen is touched, else the mouse.
    static Vector2 PointerPosition() {
        return touches.empty() ? Vector2{mousePosition.x, mousePosition.y} : touches.front();
    }

    // Queues a sample for the next frame's event processing (a script, a bot or a test).
    static void Inject(const PointerSample& sample);
    // Sources polled at the start of every frame's event processing, in the order added.
    static void AddSource(std::shared_ptr<InputSource> source);
    static void RemoveSource(const InputSource* source);
    // Polls every source, then hands over everything queued (sources' samples after the
    // injected ones) and updates mousePosition and touches from them.
    static std::vector<PointerSample> TakeFrameSamples();

    // Clears positions, the queue and the sources.
    static void Reset();
};

}  // namespace Vesk::Engine
