#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vesk::Engine {

// Pixels in memory: 8-bit RGBA, rows top to bottom, no padding. What the renderer uploads,
// reads back and writes as PNG.
struct ImageData {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes

    ImageData() = default;
    ImageData(int w, int h, uint32_t fillRgba = 0);
    bool empty() const { return width <= 0 || height <= 0; }
    uint8_t* At(int x, int y) { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
    const uint8_t* At(int x, int y) const { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
    void Set(int x, int y, uint32_t packedRgba);  // 0xRRGGBBAA

    // PNG (or any format stb_image reads) to RGBA; nullopt with `error` set when undecodable.
    static std::optional<ImageData> Decode(std::string_view bytes, std::string* error = nullptr);
    static std::optional<ImageData> Load(const std::filesystem::path& file, std::string* error = nullptr);
    std::string EncodePng() const;
    // Writes a PNG atomically (temp file, rename); false with `error` set on failure.
    bool SavePng(const std::filesystem::path& file, std::string* error = nullptr) const;
};

// Per-pixel comparison with a tolerance per channel, for golden images and back-end checks.
struct ImageDiff {
    bool sameSize = false;
    int maxChannelDelta = 0;
    int pixelsOverTolerance = 0;
    ImageData diff;  // red where a pixel differs by more than the tolerance, dimmed expected elsewhere
    bool Matches() const { return sameSize && pixelsOverTolerance == 0; }
};
ImageDiff CompareImages(const ImageData& expected, const ImageData& actual, int tolerance);

}  // namespace Vesk::Engine
