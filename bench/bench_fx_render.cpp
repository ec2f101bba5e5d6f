// Presentation effects. (1) The blur of a 1280x720 camera picture at the default settings
// (DownSampleNum 4, BlurSpreadSize 5, BlurIterations 1: down-sample, two blur passes at 80x45,
// scaled into the 640x360 half-float still) against the floor: a plain box blur of the same
// picture at the same down-sampled size, written straightforwardly here (each 16x16 block
// averaged, then one 3x3 box pass). Target: within 1.5x of the floor. (2) 100 lightning chains
// of 20 points updated per frame: microseconds per chain.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/GameObject.h"
#include "engine/ImageData.h"
#include "engine/RenderComponents.h"
#include "engine/RenderProgram.h"
#include "engine/Scene.h"
#include "fx/BlurEffect.h"
#include "fx/LightningChain.h"

namespace {

using namespace Vesk::Engine;
// Shifting by 4 divides by 16: 1280 >> 4 = 80 and 720 >> 4 = 45, both without remainder, so whole
// 16x16 blocks cover the picture exactly.
constexpr int kWidth = 1280, kHeight = 720, kShift = 4;

std::shared_ptr<ImageData> Picture() {
    auto img = std::make_shared<ImageData>(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = img->At(x, y);
            // The casts keep the low 8 bits, so the channels wrap instead of saturating: x = 40, y
            // = 0 gives 280, stored as 24. Neighbouring pixels therefore differ across the whole
            // picture.
            p[0] = static_cast<uint8_t>(x * 7 + y), p[1] = static_cast<uint8_t>(y * 3),
            p[2] = static_cast<uint8_t>(x ^ y);
            p[3] = 255;
        }
    return img;
}

// Filled by the benchmarks and read by main after they have run. Zero means that the benchmark did
// not run, for example because a filter left it out.
double g_BlurUs = 0, g_FloorUs = 0, g_ChainUs = 0;

// Times the whole loop with one pair of clock reads and divides by the iterations counted, so fn
// itself carries no timer calls. The library may call a benchmark several times while it settles
// the iteration count; each call overwrites the caller's global, and the last one stands.
template <class Fn>
double MicrosPerIteration(benchmark::State& state, Fn fn) {
    auto start = std::chrono::steady_clock::now();
    int64_t n = 0;
    for (auto _ : state) {
        fn();
        ++n;
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / n;
}

void BM_BlurEffectDefaults(benchmark::State& state) {
    Scene scene;
    auto cam = scene.CreateGameObject("Camera");
    auto* blur = cam->AddComponent<Vesk::BlurEffect>();
    blur->mCurShader = Shader::Find(ShaderNames::Blur);
    blur->mRenderTexture = std::make_shared<RenderTexture>(kWidth / 2, kHeight / 2, 0, RenderTextureFormat::ARGBHalf);
    RenderTexture src(kWidth, kHeight), dst(kWidth, kHeight);
    // Filled once, outside the timed part, so each iteration blurs the same input.
    src.pixels = Picture();
    g_BlurUs = MicrosPerIteration(state, [&] {
        blur->OnRenderImage(src, dst);
        benchmark::DoNotOptimize(blur->mRenderTexture->texels.data());
    });
}
BENCHMARK(BM_BlurEffectDefaults)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_FloorPlainBoxBlur(benchmark::State& state) {
    auto picture = Picture();
    const int w = kWidth >> kShift, h = kHeight >> kShift, block = 1 << kShift;
    // Four floats per pixel, row by row: channel c of (x, y) is at (y * w + x) * 4 + c. Both
    // buffers are allocated before timing starts.
    std::vector<float> small(static_cast<size_t>(w) * h * 4), out(small.size());
    g_FloorUs = MicrosPerIteration(state, [&] {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    float sum = 0;
                    for (int by = 0; by < block; ++by)
                        for (int bx = 0; bx < block; ++bx) sum += picture->At(x * block + bx, y * block + by)[c];
                    // Averages the block and scales bytes to 0..1 in one division: 256 samples of
                    // 255 sum to 65280, and 65280 / (255 * 16 * 16) = 1.
                    small[(static_cast<size_t>(y) * w + x) * 4 + c] = sum / (255.0f * block * block);
                }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    float sum = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            // Clamping repeats the border pixels, so there are nine samples
                            // everywhere and the fixed divisor 9 holds. At (0, 0) the corner pixel
                            // is counted four times.
                            int sx = std::clamp(x + dx, 0, w - 1), sy = std::clamp(y + dy, 0, h - 1);
                            sum += small[(static_cast<size_t>(sy) * w + sx) * 4 + c];
                        }
                    // Written to a second buffer because later pixels still need the unblurred
                    // neighbours in small.
                    out[(static_cast<size_t>(y) * w + x) * 4 + c] = sum / 9.0f;
                }
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(BM_FloorPlainBoxBlur)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_HundredLightningChains(benchmark::State& state) {
    Scene scene;
    std::vector<Vesk::LightningChain*> chains;
    for (int i = 0; i < 100; ++i) {
        auto go = scene.CreateGameObject("Bolt");
        go->transform.localPosition = {static_cast<float>(i), 0, 0};
        go->AddComponent<LineRenderer>();
        auto* c = go->AddComponent<Vesk::LightningChain>();
        c->_receiverPosition = {3, 4, 0};
        // The index as seed gives each chain its own seed, the same in every run.
        c->SetRandomSeed(i);
        chains.push_back(c);
    }
    float t = 0;
    double perFrame = MicrosPerIteration(state, [&] {
        // Simulated time advances by one 60 Hz frame per iteration, whatever the machine's speed.
        t += 1.0f / 60.0f;
        for (auto* c : chains) c->Step(t);
    });
    // One iteration steps all 100 chains, so 250 us per frame would be 2.5 us per chain.
    g_ChainUs = perFrame / 100.0;
    state.counters["us_per_chain"] = g_ChainUs;
}
BENCHMARK(BM_HundredLightningChains)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratio needs both figures; the check also keeps a floor of zero out of the division.
    if (g_BlurUs > 0 && g_FloorUs > 0)
        std::printf(
            "\nblur of a 1280x720 picture at the defaults: %.1f us; floor (plain box blur at 80x45): %.1f us; "
            "ratio %.2fx (target within 1.5x)\n",
            g_BlurUs, g_FloorUs, g_BlurUs / g_FloorUs);
    if (g_ChainUs > 0) std::printf("100 lightning chains of 20 points: %.2f us per chain per frame\n", g_ChainUs);
    return 0;
}
