#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "engine/Math.h"

namespace Vesk::Engine {

// The immediate-mode GUI, headless: every call records what it would draw, and a button press
// comes from a queue filled by input (a terminal command, a test) instead of a pointer.
class GUI {
public:
    struct Element {
        std::string kind;   // "Label", "Button", "BeginScrollView", "BeginVertical", "BeginHorizontal", "End…"
        std::string text;   // label text, button label or style name
        float height = 0;   // buttons: the requested height (0 = default)
    };

    // Forgets what was drawn (call before a window draws).
    static void BeginFrame() { s_Drawn.clear(); }
    static const std::vector<Element>& Drawn() { return s_Drawn; }

    // The scroll offset after input (headless: unchanged).
    static Vector2 BeginScrollView(Vector2 scrollPosition) {
        s_Drawn.push_back({"BeginScrollView", "", 0});
        return scrollPosition;
    }
    static void EndScrollView() { s_Drawn.push_back({"EndScrollView", "", 0}); }
    static void Label(std::string_view text) { s_Drawn.push_back({"Label", std::string(text), 0}); }
    static void BeginVertical(std::string_view style) { s_Drawn.push_back({"BeginVertical", std::string(style), 0}); }
    static void EndVertical() { s_Drawn.push_back({"EndVertical", "", 0}); }
    static void BeginHorizontal() { s_Drawn.push_back({"BeginHorizontal", "", 0}); }
    static void EndHorizontal() { s_Drawn.push_back({"EndHorizontal", "", 0}); }
    // True when a press of `label` is queued (the press is consumed).
    static bool Button(std::string_view label, float height = 0) {
        s_Drawn.push_back({"Button", std::string(label), height});
        for (auto it = s_Presses.begin(); it != s_Presses.end(); ++it)
            if (*it == label) {
                s_Presses.erase(it);
                return true;
            }
        return false;
    }
    // Queues a press of the button labelled `label` for the next draw that shows it.
    static void QueuePress(std::string label) { s_Presses.push_back(std::move(label)); }
    static void ClearPresses() { s_Presses.clear(); }

private:
    static inline std::vector<Element> s_Drawn;
    static inline std::vector<std::string> s_Presses;
};

}  // namespace Vesk::Engine
