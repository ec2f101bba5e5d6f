#pragma once
// Offscreen rendering and golden-image checks for the renderer's tests.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "engine/ImageData.h"
#include "engine/RenderDevice.h"
#include "engine/RenderFrame.h"
#include "engine/Scene.h"

namespace Vesk::Test {

// Per channel, out of 255: room for rounding differences, not for a misplaced or wrong pixel.
constexpr int kGoldenTolerance = 8;

// Draws a scene on the deterministic offscreen back end.
inline Engine::ImageData RenderOffscreen(const Engine::Scene& scene, int width, int height) {
    Engine::RenderDeviceOptions o;
    o.width = width;
    o.height = height;
    std::string error;
    auto device = Engine::RenderDevice::Create(o, &error);
    if (!device) {
        ADD_FAILURE() << error;
        return {};
    }
    Engine::FrameRenderer renderer(*device);
    renderer.Render(scene);
    return device->ReadPixels();
}

// Compares with tests/fixtures/golden/NAME.png. On a mismatch the actual image and a diff (red
// where pixels differ) go to golden-diff/ below the working directory. VESK_UPDATE_GOLDEN=1
// rewrites the stored image instead (see docs/rendering.md).
inline void ExpectMatchesGolden(const Engine::ImageData& actual, const std::string& name) {
    namespace fs = std::filesystem;
    fs::path golden = fs::path(VESK_FIXTURES_DIR) / "golden" / (name + ".png");
    const char* update = std::getenv("VESK_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        std::string error;
        ASSERT_TRUE(actual.SavePng(golden, &error)) << error;
        return;
    }
    fs::path outDir = fs::absolute("golden-diff");
    fs::create_directories(outDir);
    std::string error;
    auto expected = Engine::ImageData::Load(golden, &error);
    if (!expected) {
        actual.SavePng(outDir / (name + ".actual.png"));
        FAIL() << "no golden image " << golden << " (" << error << "); the rendered one is in " << outDir
               << "; run with VESK_UPDATE_GOLDEN=1 to store it";
    }
    auto diff = Engine::CompareImages(*expected, actual, kGoldenTolerance);
    if (!diff.Matches()) {
        actual.SavePng(outDir / (name + ".actual.png"));
        if (diff.sameSize) diff.diff.SavePng(outDir / (name + ".diff.png"));
        FAIL() << name << ": "
               << (diff.sameSize ? std::to_string(diff.pixelsOverTolerance) + " pixels differ by up to " +
                                       std::to_string(diff.maxChannelDelta)
                                 : std::string("size differs"))
               << "; actual and diff images in " << outDir;
    }
}

}  // namespace Vesk::Test
