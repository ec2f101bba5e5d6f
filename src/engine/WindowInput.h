#pragma once
// A window's mouse and touches as pointer samples: the mouse buttons are pointers -1 (primary),
// -2 (secondary) and -3 (middle), sharing the mouse position; each finger on the screen is a
// pointer id from 0 up, the lowest free one when it touches down. Positions are render pixels
// from the bottom-left corner.
#include <cstdint>
#include <vector>

#include "engine/Input.h"

union SDL_Event;
struct SDL_Window;

namespace Vesk::Engine {

class WindowInput : public InputSource {
public:
    // Converts one SDL event: the window's size in its own coordinates and the size of what is
    // rendered into it (they differ on high-density screens). Other events are ignored.
    void Feed(const SDL_Event& event, int windowWidth, int windowHeight, int renderWidth, int renderHeight);
    // The same for an event of `window` (its size is asked for).
    void FeedFromWindow(const void* sdlEvent, SDL_Window* window, int renderWidth, int renderHeight);
    void Poll(std::vector<PointerSample>& out) override;

private:
    int FingerPointer(int64_t finger, bool down);
    std::vector<PointerSample> m_Pending;
    std::vector<int64_t> m_Fingers;  // SDL finger id per pointer id (-1: free)
};

}  // namespace Vesk::Engine
