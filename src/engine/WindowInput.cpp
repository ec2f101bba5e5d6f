/*
 * Turns SDL mouse and finger events into pointer samples measured in render pixels. FeedFromWindow
 * looks up the window's size and hands the event to Feed, which scales it, flips y and queues a
 * sample; for touches it first asks FingerPointer for an id. Samples wait in m_Pending, in event
 * order, until Poll moves them out.
 */
#include "engine/WindowInput.h"

#include <SDL.h>

#include <algorithm>

namespace Vesk::Engine {

// A finger's id is its index in m_Fingers, so it stays the same while the finger is down. With
// fingers 7 and 9 down the ids are 0 and 1; after 7 lifts, slot 0 holds -1 and the next finger
// gets 0. A finger not seen going down gives -1.
int WindowInput::FingerPointer(int64_t finger, bool down) {
    auto it = std::find(m_Fingers.begin(), m_Fingers.end(), finger);
    if (it != m_Fingers.end()) return static_cast<int>(it - m_Fingers.begin());
    if (!down) return -1;
    it = std::find(m_Fingers.begin(), m_Fingers.end(), -1);
    // The iterator must be taken from insert, as growing the vector can invalidate the old one.
    if (it == m_Fingers.end()) it = m_Fingers.insert(m_Fingers.end(), -1);
    *it = finger;
    return static_cast<int>(it - m_Fingers.begin());
}

void WindowInput::Feed(const SDL_Event& e, int windowWidth, int windowHeight, int renderWidth, int renderHeight) {
    // A window of zero size gets scale 1 instead of a division by zero.
    const float sx = windowWidth > 0 ? static_cast<float>(renderWidth) / static_cast<float>(windowWidth) : 1.0f;
    const float sy = windowHeight > 0 ? static_cast<float>(renderHeight) / static_cast<float>(windowHeight) : 1.0f;
    // For a window 600 high rendered at 1200, sy is 2 and y = 150 becomes 1200 - 300 = 900.
    auto mouseAt = [&](int x, int y) {
        return Vector2{static_cast<float>(x) * sx, static_cast<float>(renderHeight) - static_cast<float>(y) * sy};
    };
    switch (e.type) {
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            // Touches come as finger events; SDL's mouse copies of them would count twice.
            if (e.button.which == SDL_TOUCH_MOUSEID) return;
            const int id = e.button.button == SDL_BUTTON_LEFT     ? kMouseLeftPointer
                           : e.button.button == SDL_BUTTON_RIGHT  ? kMouseRightPointer
                           : e.button.button == SDL_BUTTON_MIDDLE ? kMouseMiddlePointer
                                                                  : 0;
            // Here 0 marks a button that is not handled; as a pointer id it would be the first
            // finger's.
            if (id == 0) return;
            const auto phase = e.type == SDL_MOUSEBUTTONDOWN ? PointerPhase::Press : PointerPhase::Release;
            m_Pending.push_back({phase, id, mouseAt(e.button.x, e.button.y)});
            return;
        }
        case SDL_MOUSEMOTION:
            if (e.motion.which == SDL_TOUCH_MOUSEID) return;
            // Motion is queued for the primary pointer only, whichever button is held.
            m_Pending.push_back({PointerPhase::Move, kMouseLeftPointer, mouseAt(e.motion.x, e.motion.y)});
            return;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            const int id = FingerPointer(e.tfinger.fingerId, e.type == SDL_FINGERDOWN);
            if (id < 0) return;
            // Finger positions are fractions of the window.
            const Vector2 at{e.tfinger.x * static_cast<float>(renderWidth),
                             (1.0f - e.tfinger.y) * static_cast<float>(renderHeight)};
            const auto phase = e.type == SDL_FINGERDOWN ? PointerPhase::Press
                               : e.type == SDL_FINGERUP ? PointerPhase::Release
                                                        : PointerPhase::Move;
            m_Pending.push_back({phase, id, at});
            // The slot is marked free, not erased: erasing would shift the ids of fingers still
            // down.
            if (phase == PointerPhase::Release) m_Fingers[static_cast<size_t>(id)] = -1;
            return;
        }
        default: return;
    }
}

void WindowInput::FeedFromWindow(const void* sdlEvent, SDL_Window* window, int renderWidth, int renderHeight) {
    // Without a window the render size stands in for it, so both scales are 1.
    int w = renderWidth, h = renderHeight;
    if (window) SDL_GetWindowSize(window, &w, &h);
    Feed(*static_cast<const SDL_Event*>(sdlEvent), w, h, renderWidth, renderHeight);
}

void WindowInput::Poll(std::vector<PointerSample>& out) {
    out.insert(out.end(), m_Pending.begin(), m_Pending.end());
    m_Pending.clear();
}

}  // namespace Vesk::Engine
