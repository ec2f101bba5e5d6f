// A window's SDL mouse and finger events as pointer samples.
#include <SDL.h>

#include <gtest/gtest.h>
#include <vector>

#include "engine/WindowInput.h"

using namespace Vesk::Engine;

namespace {

// The default device 0 stands for a real mouse. SDL_TOUCH_MOUSEID marks mouse events that SDL
// makes up from touches.
SDL_Event Button(Uint32 type, Uint8 button, int x, int y, Uint32 which = 0) {
    SDL_Event e{};
    e.type = type;
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    e.button.which = which;
    return e;
}

SDL_Event Motion(int x, int y, Uint32 which = 0) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.which = which;
    return e;
}

// SDL gives finger positions as fractions of the window from 0 to 1, unlike the mouse's window
// coordinates.
SDL_Event Finger(Uint32 type, SDL_FingerID id, float x, float y) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.fingerId = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    return e;
}

// The left, right and middle buttons are pointers -1, -2 and -3; fingers count up from 0.
struct Expect {
    PointerPhase phase;
    int id;
    float x, y;
};

TEST(WindowInputTest, MouseAndFingersBecomePointers) {
    WindowInput input;
    // A 400x300 window rendering 800x600 (a high-density screen).
    const SDL_Event events[] = {
        Motion(100, 50),
        Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 100, 50),
        Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 0, 300),
        Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 400, 0),
        Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1, 1, 1),                       // no pointer
        Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 5, 5, SDL_TOUCH_MOUSEID),  // a touch's copy
        Finger(SDL_FINGERDOWN, 9001, 0.5f, 0.25f),
        Finger(SDL_FINGERDOWN, 77, 0.0f, 1.0f),
        Finger(SDL_FINGERMOTION, 9001, 0.75f, 0.25f),
        Finger(SDL_FINGERUP, 9001, 0.75f, 0.25f),
        Finger(SDL_FINGERMOTION, 5, 0.1f, 0.1f),  // never touched down
        Finger(SDL_FINGERDOWN, 12, 1.0f, 0.0f),   // takes the freed pointer 0
    };
    // Positions are scaled to the rendered size and y is flipped: the mouse at (100, 50) becomes
    // (200, 600 - 100 = 500), and the finger at (0.5, 0.25) becomes (400, 0.75 * 600 = 450).
    for (const auto& e : events) input.Feed(e, 400, 300, 800, 600);
    std::vector<PointerSample> out;
    input.Poll(out);
    const Expect expected[] = {
        {PointerPhase::Move, -1, 200, 500},  {PointerPhase::Press, -1, 200, 500},  {PointerPhase::Release, -2, 0, 0},
        {PointerPhase::Press, -3, 800, 600}, {PointerPhase::Press, 0, 400, 450},   {PointerPhase::Press, 1, 0, 0},
        {PointerPhase::Move, 0, 600, 450},   {PointerPhase::Release, 0, 600, 450}, {PointerPhase::Press, 0, 800, 600},
    };
    // Twelve events give nine samples: the X1 button, the touch's mouse copy and the finger that
    // never touched down are dropped. Finger ids map to the lowest free pointer, so finger 12 gets
    // 0 once 9001 is lifted.
    ASSERT_EQ(out.size(), std::size(expected));
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].phase, expected[i].phase);
        EXPECT_EQ(out[i].pointerId, expected[i].id);
        EXPECT_FLOAT_EQ(out[i].position.x, expected[i].x);
        EXPECT_FLOAT_EQ(out[i].position.y, expected[i].y);
    }
    // Emptied first, so that whatever is in it afterwards can only come from the second Poll.
    out.clear();
    input.Poll(out);
    EXPECT_TRUE(out.empty()) << "each event is handed out once";
}

}  // namespace
