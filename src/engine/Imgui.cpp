/*
 * Records the widgets of a frame in one shared state and answers buttons and scroll views from
 * injected input. BeginFrame empties the working list, widgets append to it while a frame is open,
 * and EndFrame moves it to `last`, which the query functions read. Presses and scrolling wait in
 * the same state until a widget takes them or EndFrame discards them.
 */
#include "engine/Imgui.h"

#include <algorithm>

namespace Vesk::Engine {
namespace {
struct State {
    bool inFrame = false;
    int depth = 0;
    bool balanced = true;
    std::vector<ImguiWidget> current, last;
    std::vector<std::string> presses;
    Vector2 scroll{};
    bool hasScroll = false;
    // Adds up over frames until Reset, unlike the per-frame fields.
    size_t dropped = 0;
    bool lastBalanced = true;
};
State& S() {
    static State s;
    return s;
}
void Add(ImguiWidget::Kind kind, std::string_view text, std::string_view style = {}, float height = 0) {
    auto& s = S();
    if (!s.inFrame) return;
    s.current.push_back({kind, std::string(text), std::string(style), height, s.depth});
}
void Open(ImguiWidget::Kind kind, std::string_view style = {}) {
    // Recorded before the depth rises, while Close lowers it before recording, so a pair shares
    // one depth: BeginArea 0, a label inside 1, EndArea 0.
    Add(kind, {}, style);
    ++S().depth;
}
void Close(ImguiWidget::Kind kind) {
    auto& s = S();
    // A close with nothing open marks the frame unbalanced and leaves the depth at 0, so a later
    // open cannot hide it.
    if (s.depth == 0)
        s.balanced = false;
    else
        --s.depth;
    Add(kind, {});
}
}  // namespace

// Leaves presses and scrolling alone, since they are injected ahead of the frame that uses them. A
// second call without EndFrame discards what was recorded so far.
void Imgui::BeginFrame() {
    auto& s = S();
    s.inFrame = true;
    s.depth = 0;
    s.balanced = true;
    s.current.clear();
}

void Imgui::EndFrame() {
    auto& s = S();
    if (!s.inFrame) return;
    s.inFrame = false;
    s.lastBalanced = s.balanced && s.depth == 0;
    s.last = std::move(s.current);
    // A moved-from vector has unspecified contents, so it is emptied explicitly.
    s.current.clear();
    s.dropped += s.presses.size();
    s.presses.clear();
    s.hasScroll = false;
    s.scroll = {};
}

void Imgui::Label(std::string_view text) { Add(ImguiWidget::Kind::Label, text); }

bool Imgui::Button(std::string_view label, float height) {
    auto& s = S();
    Add(ImguiWidget::Kind::Button, label, {}, height);
    if (!s.inFrame) return false;
    auto it = std::find(s.presses.begin(), s.presses.end(), label);
    if (it == s.presses.end()) return false;
    // Removes one press only, so two queued presses of a label serve two draws of it. Outside a
    // frame the queue is left untouched.
    s.presses.erase(it);
    return true;
}

void Imgui::Box(std::string_view text) { Add(ImguiWidget::Kind::Box, text); }

Vector2 Imgui::BeginScrollView(Vector2 position) {
    auto& s = S();
    Open(ImguiWidget::Kind::BeginScrollView);
    if (!s.inFrame || !s.hasScroll) return position;
    // Cleared at once, so the first scroll view drawn takes all the injected scrolling and later
    // ones keep their position.
    s.hasScroll = false;
    Vector2 out = position + s.scroll;
    s.scroll = {};
    // Only the lower end is limited: 10 scrolled by -30 gives 0, with no maximum.
    out.x = std::max(0.0f, out.x);
    out.y = std::max(0.0f, out.y);
    return out;
}

void Imgui::EndScrollView() { Close(ImguiWidget::Kind::EndScrollView); }
void Imgui::BeginArea(std::string_view style) { Open(ImguiWidget::Kind::BeginArea, style); }
void Imgui::EndArea() { Close(ImguiWidget::Kind::EndArea); }
void Imgui::BeginHorizontal() { Open(ImguiWidget::Kind::BeginHorizontal); }
void Imgui::EndHorizontal() { Close(ImguiWidget::Kind::EndHorizontal); }

void Imgui::Press(std::string_view label) { S().presses.emplace_back(label); }

void Imgui::Scroll(Vector2 delta) {
    auto& s = S();
    // Several calls before a frame add up to one offset.
    s.scroll = s.scroll + delta;
    s.hasScroll = true;
}

const std::vector<ImguiWidget>& Imgui::LastFrame() { return S().last; }

std::vector<std::string> Imgui::LastFrameButtons() {
    std::vector<std::string> out;
    for (auto& w : S().last)
        if (w.kind == ImguiWidget::Kind::Button) out.push_back(w.text);
    return out;
}

std::vector<std::string> Imgui::LastFrameLabels() {
    std::vector<std::string> out;
    for (auto& w : S().last)
        if (w.kind == ImguiWidget::Kind::Label) out.push_back(w.text);
    return out;
}

size_t Imgui::DroppedPresses() { return S().dropped; }
bool Imgui::LastFrameBalanced() { return S().lastBalanced; }
bool Imgui::InFrame() { return S().inFrame; }
void Imgui::Reset() { S() = State{}; }

}  // namespace Vesk::Engine
