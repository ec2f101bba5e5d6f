/*
 * Converts images between encoded bytes and RGBA pixels in memory, and compares two of them.
 * Decoding forces four channels whatever the source holds, so the other code can step through the
 * pixels 4 bytes at a time. Load and SavePng put file access around Decode and EncodePng and turn
 * failures into an empty or false result with optional error text.
 */
#include "engine/ImageData.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/AtomicFile.h"

namespace Vesk::Engine {

ImageData::ImageData(int w, int h, uint32_t fillRgba) : width(std::max(w, 0)), height(std::max(h, 0)) {
    // Negative sizes were clamped to 0 and give an empty buffer. Widening the first factor makes
    // the whole product size_t rather than int.
    rgba.resize(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        // The top byte is red: 0xFF8000FF fills with 255, 128, 0, 255.
        rgba[i] = static_cast<uint8_t>(fillRgba >> 24);
        rgba[i + 1] = static_cast<uint8_t>(fillRgba >> 16);
        rgba[i + 2] = static_cast<uint8_t>(fillRgba >> 8);
        rgba[i + 3] = static_cast<uint8_t>(fillRgba);
    }
}

void ImageData::Set(int x, int y, uint32_t c) {
    // Pixels outside the image are ignored, so callers may draw across the edges; At has no such
    // check.
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* p = At(x, y);
    p[0] = static_cast<uint8_t>(c >> 24);
    p[1] = static_cast<uint8_t>(c >> 16);
    p[2] = static_cast<uint8_t>(c >> 8);
    p[3] = static_cast<uint8_t>(c);
}

std::optional<ImageData> ImageData::Decode(std::string_view bytes, std::string* error) {
    // stb_image takes the length as an int, so anything above its maximum is refused before the
    // cast.
    if (bytes.empty() || bytes.size() > 0x7fffffff) {
        if (error) *error = "no image bytes";
        return std::nullopt;
    }
    int w = 0, h = 0, n = 0;
    // The final 4 asks for RGBA output; `n` receives the source's channel count and is not needed.
    stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                        &w, &h, &n, 4);
    if (!px) {
        if (error) *error = std::string("cannot decode the image: ") + stbi_failure_reason();
        return std::nullopt;
    }
    ImageData img;
    img.width = w;
    img.height = h;
    // Copied because stb_image allocated the buffer and it has to be released with its own
    // function.
    img.rgba.assign(px, px + static_cast<size_t>(w) * h * 4);
    stbi_image_free(px);
    return img;
}

std::optional<ImageData> ImageData::Load(const std::filesystem::path& file, std::string* error) {
    auto bytes = AtomicFile::Read(file);
    if (!bytes) {
        if (error) *error = "cannot read '" + file.string() + "'";
        return std::nullopt;
    }
    std::string why;
    auto img = Decode(*bytes, &why);
    if (!img && error) *error = file.string() + ": " + why;
    return img;
}

std::string ImageData::EncodePng() const {
    std::string out;
    if (empty()) return out;
    // stb may deliver the PNG in several pieces, so each call appends.
    auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
    };
    // A partial result is cleared, leaving the empty string as the sole failure signal, which
    // SavePng tests.
    if (!stbi_write_png_to_func(append, &out, width, height, 4, rgba.data(), width * 4)) out.clear();
    return out;
}

bool ImageData::SavePng(const std::filesystem::path& file, std::string* error) const {
    std::string png = EncodePng();
    if (png.empty()) {
        if (error) *error = "cannot encode an empty image";
        return false;
    }
    if (!AtomicFile::Write(file, png)) {
        if (error) *error = "cannot write '" + file.string() + "'";
        return false;
    }
    return true;
}

ImageDiff CompareImages(const ImageData& expected, const ImageData& actual, int tolerance) {
    ImageDiff d;
    d.sameSize = expected.width == actual.width && expected.height == actual.height;
    if (!d.sameSize) return d;
    d.diff = ImageData(expected.width, expected.height);
    for (size_t i = 0; i < expected.rgba.size(); i += 4) {
        int worst = 0;
        // The largest difference of the four channels decides the pixel. With tolerance 2, 100
        // against 102 passes and is drawn as 100 / 4 = 25, while 100 against 103 is counted and
        // drawn red.
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(expected.rgba[i + c] - actual.rgba[i + c]));
        d.maxChannelDelta = std::max(d.maxChannelDelta, worst);
        uint8_t* out = d.diff.rgba.data() + i;
        if (worst > tolerance) {
            ++d.pixelsOverTolerance;
            out[0] = 255, out[1] = 0, out[2] = 0, out[3] = 255;
        } else {
            for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(expected.rgba[i + c] / 4);
            out[3] = 255;
        }
    }
    return d;
}

}  // namespace Vesk::Engine
