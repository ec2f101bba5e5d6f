// Offscreen frame cost at 1280x720 of 2,000 UI images (one atlas), 200 text labels and 5,000
// particles, against the floor: SDL's own renderer drawing the same number of bare textured
// quads of the same sizes in one SDL_RenderGeometry batch, in the same run. The summary prints
// ms per frame of both and their ratio (target: within 2x of the floor).
#include <SDL.h>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "engine/Camera.h"
#include "engine/ParticleSystem.h"
#include "engine/RectTransform.h"
#include "engine/RenderDevice.h"
#include "engine/RenderFrame.h"
#include "engine/Scene.h"
#include "engine/Sprite.h"
#include "engine/UI.h"

namespace {

using namespace Vesk::Engine;
constexpr int kWidth = 1280, kHeight = 720;
constexpr int kImages = 2000, kLabels = 200, kParticles = 5000;
constexpr float kImageSize = 24, kLabelW = 90, kLabelH = 16, kParticlePx = 12;

std::unique_ptr<RenderDevice> Device() {
    RenderDeviceOptions o;
    o.width = kWidth;
    o.height = kHeight;
    std::string error;
    auto d = RenderDevice::Create(o, &error);
    if (!d) std::fprintf(stderr, "bench_render: %s\n", error.c_str());
    return d;
}

struct Game {
    Scene scene;
    std::unique_ptr<RenderDevice> device = Device();
    std::unique_ptr<FrameRenderer> renderer = device ? std::make_unique<FrameRenderer>(*device) : nullptr;

    Game() {
        auto pixels = std::make_shared<ImageData>(64, 64, 0xffffffffu);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) pixels->Set(x, y, 0x4080c0ffu + static_cast<uint32_t>(((x ^ y) & 8) << 24));
        auto atlas = SpriteAtlas::FromImage("Bench", pixels, {{"icon", Rect{0, 0, 32, 32}}});
        SpriteAtlasManager::Register("Bench", atlas);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> px(-kWidth / 2.0f, kWidth / 2.0f), py(-kHeight / 2.0f, kHeight / 2.0f);
        auto canvas = scene.CreateGameObject("Canvas");
        canvas->AddComponent<RectTransform>();
        canvas->AddComponent<Canvas>();
        for (int i = 0; i < kImages; ++i) {
            auto go = canvas->CreateChild("Image");
            auto* rt = go->AddComponent<RectTransform>();
            rt->anchoredPosition = {px(rng), py(rng)};
            rt->sizeDelta = {kImageSize, kImageSize};
            auto* im = go->AddComponent<Image>();
            im->sprite = "Bench/icon";
            im->color = {1, 1, 1, 0.8f};
        }
        for (int i = 0; i < kLabels; ++i) {
            auto go = canvas->CreateChild("Label");
            auto* rt = go->AddComponent<RectTransform>();
            rt->anchoredPosition = {px(rng), py(rng)};
            rt->sizeDelta = {kLabelW, kLabelH};
            auto* t = go->AddComponent<Text>();
            t->text = "Score " + std::to_string(i * 37);
            t->fontSize = 12;
            t->color = Color::White();
        }
        auto cam = scene.CreateGameObject("Camera");
        cam->transform.localPosition = {0, 0, -10};
        auto* c = cam->AddComponent<Camera>();
        c->orthographic = true;
        c->orthographicSize = 3.6f;  // 100 pixels per unit at 720 lines
        auto fx = scene.CreateGameObject("Particles");
        auto* ps = fx->AddComponent<ParticleSystem>();
        ps->main.loop = true;
        ps->main.duration = 100;
        ps->main.startLifetime = MinMaxCurve(100.0f);
        ps->main.startSpeed = MinMaxCurve(0.0f, 0.06f);
        ps->main.startSize = MinMaxCurve(kParticlePx / 100.0f);
        ps->main.maxParticles = kParticles;
        ps->rateOverTime = 0;
        ps->bursts = {{0.0f, kParticles}};
        ps->shapeAngle = 180;
        ps->shapeRadius = 6;
        fx->AddComponent<ParticleSystemRenderer>();
        ps->Play();
        ps->Simulate(60.0f);
    }
};

// The floor: the same quads, one texture, one call, vertices built once.
struct Floor {
    std::unique_ptr<RenderDevice> device = Device();
    SDL_Texture* texture = nullptr;
    std::vector<SDL_Vertex> vertices;
    std::vector<int> indices;

    Floor() {
        if (!device) return;
        ImageData img(64, 64, 0x4080c0ffu);
        texture = SDL_CreateTexture(device->renderer(), SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, 64, 64);
        SDL_UpdateTexture(texture, nullptr, img.rgba.data(), 64 * 4);
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> x(0, kWidth), y(0, kHeight);
        auto quad = [&](float w, float h) {
            float cx = x(rng), cy = y(rng);
            int base = static_cast<int>(vertices.size());
            SDL_Color c{255, 255, 255, 204};
            vertices.push_back({{cx, cy}, c, {0, 0}});
            vertices.push_back({{cx + w, cy}, c, {0.5f, 0}});
            vertices.push_back({{cx + w, cy + h}, c, {0.5f, 0.5f}});
            vertices.push_back({{cx, cy + h}, c, {0, 0.5f}});
            for (int i : {0, 1, 2, 0, 2, 3}) indices.push_back(base + i);
        };
        for (int i = 0; i < kImages; ++i) quad(kImageSize, kImageSize);
        for (int i = 0; i < kLabels; ++i) quad(kLabelW * 0.7f, kLabelH);
        for (int i = 0; i < kParticles; ++i) quad(kParticlePx, kParticlePx);
    }
    ~Floor() {
        if (texture) SDL_DestroyTexture(texture);
    }
    void Draw() {
        SDL_SetRenderDrawColor(device->renderer(), 0, 0, 0, 255);
        SDL_RenderClear(device->renderer());
        SDL_RenderGeometry(device->renderer(), texture, vertices.data(), static_cast<int>(vertices.size()),
                           indices.data(), static_cast<int>(indices.size()));
    }
};

double g_RendererMs = 0, g_FloorMs = 0;

void BM_RendererFrame(benchmark::State& state) {
    Game game;
    if (!game.renderer) {
        state.SkipWithError("no offscreen device");
        return;
    }
    game.renderer->Render(game.scene);  // labels and textures are made once, as in a running game
    auto start = std::chrono::steady_clock::now();
    int64_t frames = 0;
    for (auto _ : state) {
        game.renderer->Render(game.scene);
        ++frames;
    }
    g_RendererMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
    state.counters["batches"] = game.renderer->stats().batches;
    state.counters["items"] = game.renderer->stats().items;
}
BENCHMARK(BM_RendererFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FloorBareQuadsOneBatch(benchmark::State& state) {
    Floor floor;
    if (!floor.texture) {
        state.SkipWithError("no offscreen device");
        return;
    }
    auto start = std::chrono::steady_clock::now();
    int64_t frames = 0;
    for (auto _ : state) {
        floor.Draw();
        ++frames;
    }
    g_FloorMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
}
BENCHMARK(BM_FloorBareQuadsOneBatch)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_FloorMs > 0 && g_RendererMs > 0)
        std::printf(
            "\nrender frame (2000 images, 200 labels, 5000 particles, 1280x720 offscreen): %.2f ms; floor (same "
            "quads, one SDL batch): %.2f ms; ratio %.2fx (target within 2x)\n",
            g_RendererMs, g_FloorMs, g_RendererMs / g_FloorMs);
    return 0;
}
