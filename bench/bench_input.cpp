// Pointer event dispatch for 10 fingers moving every frame over a UI of 2,000 raycast targets:
// the event system's full dispatch (hit tests through its index, enter/exit, drag events to
// handlers) against the baseline of hit-testing the same pointers by visiting every object of
// the scene, measured in the same run. Also the dispatch's share of a 60 Hz frame (16.7 ms).
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/EventSystem.h"
#include "engine/GameObject.h"
#include "engine/RectTransform.h"
#include "engine/Scene.h"
#include "engine/Screen.h"
#include "engine/Time.h"
#include "engine/UI.h"

using namespace Vesk::Engine;

namespace {

constexpr int kTargets = 2000;
constexpr int kPointers = 10;

// Counts what it hears, as a light widget would.
struct Listener : Component, IPointerEnterHandler, IPointerExitHandler, IPointerDownHandler, IDragHandler {
    static inline long s_Events = 0;
    void OnPointerEnter(PointerEventData&) override { ++s_Events; }
    void OnPointerExit(PointerEventData&) override { ++s_Events; }
    void OnPointerDown(PointerEventData&) override { ++s_Events; }
    void OnDrag(PointerEventData&) override { ++s_Events; }
};

struct Ui {
    Scene scene;
    EventSystem* es = nullptr;
    int frame = 0;
    std::vector<PointerSample> samples;

    Ui() {
        es = scene.CreateGameObject("EventSystem")->AddComponent<EventSystem>();
        // Four screen canvases of 25 panels each, every panel a grid of 20 buttons (an image
        // with a label image on top, both raycast targets).
        int made = 0;
        for (int c = 0; c < 4 && made < kTargets; ++c) {
            auto canvas = scene.CreateGameObject("Canvas");
            canvas->AddComponent<Canvas>()->sortingOrder = c;
            canvas->AddComponent<GraphicRaycaster>();
            for (int p = 0; p < 25 && made < kTargets; ++p) {
                auto panel = canvas->CreateChild("Panel");
                panel->transform.localPosition = {static_cast<float>((p % 5) * 384 + 192 + c * 7),
                                                  static_cast<float>((p / 5) * 216 + 108 + c * 5), 0};
                panel->AddComponent<RectTransform>()->sizeDelta = {380, 212};
                for (int b = 0; b < 10 && made < kTargets; ++b) {
                    auto button = panel->CreateChild("Button");
                    button->transform.localPosition = {static_cast<float>((b % 5) * 72 - 144),
                                                       static_cast<float>((b / 5) * 100 - 50), 0};
                    button->AddComponent<RectTransform>()->sizeDelta = {64, 90};
                    button->AddComponent<Image>();
                    button->AddComponent<Listener>();
                    auto label = button->CreateChild("Label");
                    label->AddComponent<RectTransform>()->sizeDelta = {56, 30};
                    label->AddComponent<Image>();
                    made += 2;
                }
            }
        }
        for (int i = 0; i < kPointers; ++i) samples.push_back({PointerPhase::Press, i, Position(i, 0)});
        es->Process(samples);
    }
    // Each finger circles its own part of the screen.
    static Vector2 Position(int pointer, int frame) {
        const float a = static_cast<float>(frame) * 0.05f + static_cast<float>(pointer);
        return {static_cast<float>(Screen::width) * (0.1f + 0.08f * static_cast<float>(pointer)) + 150 * std::cos(a),
                static_cast<float>(Screen::height) * 0.5f + 300 * std::sin(a * 1.3f)};
    }
    void Advance() {
        ++frame;
        for (int i = 0; i < kPointers; ++i)
            samples[static_cast<size_t>(i)] = {PointerPhase::Move, i, Position(i, frame)};
    }
    void DispatchFrame() {
        ++Time::frameCount;  // as the player counts frames: the index compares the UI once a frame
        Advance();
        es->Process(samples);
    }
    size_t BruteForceFrame() {
        Advance();
        std::vector<RaycastResult> results;
        size_t hits = 0;
        for (const auto& s : samples) {
            PointerEventData d;
            d.position = s.position;
            es->RaycastAllBruteForce(d, results);
            hits += results.size();
        }
        return hits;
    }
};

Ui& TheUi() {
    static Ui ui;
    return ui;
}

void BM_Dispatch_10Pointers_2000Targets(benchmark::State& state) {
    auto& ui = TheUi();
    for (auto _ : state) ui.DispatchFrame();
}

void BM_BruteForceHitTest_10Pointers_2000Targets(benchmark::State& state) {
    auto& ui = TheUi();
    for (auto _ : state) benchmark::DoNotOptimize(ui.BruteForceFrame());
}

// Interleaved rounds, so both see the same machine load; the best round of each.
void Summary() {
    auto& ui = TheUi();
    using Clock = std::chrono::steady_clock;
    const int rounds = 15, frames = 40;
    double dispatch = 1e300, brute = 1e300;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        for (int i = 0; i < frames; ++i) ui.DispatchFrame();
        auto t1 = Clock::now();
        for (int i = 0; i < frames; ++i) benchmark::DoNotOptimize(ui.BruteForceFrame());
        auto t2 = Clock::now();
        dispatch = std::min(dispatch, std::chrono::duration<double, std::micro>(t1 - t0).count() / frames);
        brute = std::min(brute, std::chrono::duration<double, std::micro>(t2 - t1).count() / frames);
    }
    std::printf("\nPointer dispatch, %d pointers moving every frame over %d raycast targets, per frame:\n", kPointers,
                kTargets);
    std::printf("  event dispatch (indexed hit tests + events): %9.1f us\n", dispatch);
    std::printf("  brute-force hit test of the same pointers  : %9.1f us   <- baseline\n", brute);
    std::printf("  speed-up: %.1f x (target >= 10)   dispatch: %.2f %% of a 16.7 ms frame (target < 5)\n",
                brute / dispatch, dispatch / 16667.0 * 100.0);
    std::printf("  events delivered: %ld\n", Listener::s_Events);
}

}  // namespace

BENCHMARK(BM_Dispatch_10Pointers_2000Targets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BruteForceHitTest_10Pointers_2000Targets)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Summary();
    benchmark::Shutdown();
    return 0;
}
