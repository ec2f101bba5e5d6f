#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "engine/Math.h"

namespace Vesk::Engine {

// One widget drawn in a frame of the immediate-mode GUI.
struct ImguiWidget {
    enum class Kind {
        Label,
        Button,
        Box,
        BeginScrollView,
        EndScrollView,
        BeginArea,
        EndArea,
        BeginHorizontal,
        EndHorizontal
    };
    Kind kind = Kind::Label;
    std::string text;   // label or button text
    std::string style;  // area style ("box")
    float height = 0;   // button height, 0 for the default
    int depth = 0;      // nesting inside scroll views, areas and rows
};

// Headless immediate-mode GUI: code draws widgets between BeginFrame and EndFrame as it would
// on screen; the recorder keeps the last complete frame for inspection, and button presses and
// scrolling are injected from outside (tests, an inspector) by label. Main thread only.
class Imgui {
public:
    static void BeginFrame();
    // Ends the frame; presses injected before it that matched no button are dropped.
    static void EndFrame();

    static void Label(std::string_view text);
    // True when a press of this label was injected; each press is consumed by one button.
    static bool Button(std::string_view label, float height = 0);
    static void Box(std::string_view text);
    // Returns the new scroll offset (the given one plus any injected scrolling).
    static Vector2 BeginScrollView(Vector2 position);
    static void EndScrollView();
    static void BeginArea(std::string_view style = "");
    static void EndArea();
    static void BeginHorizontal();
    static void EndHorizontal();

    // Injection, for the next drawn frame.
    static void Press(std::string_view label);
    static void Scroll(Vector2 delta);

    static const std::vector<ImguiWidget>& LastFrame();
    static std::vector<std::string> LastFrameButtons();
    static std::vector<std::string> LastFrameLabels();
    // Presses dropped because no button of their label was drawn.
    static size_t DroppedPresses();
    // Whether the last frame closed every scroll view, area and row it opened.
    static bool LastFrameBalanced();
    static bool InFrame();
    static void Reset();
};

}  // namespace Vesk::Engine
