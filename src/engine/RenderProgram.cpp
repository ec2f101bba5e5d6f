/*
 * Scales and blurs textures on the CPU and recycles temporary render textures. A blit wraps the
 * source in a TexelReader and the destination in a TexelWriter, fills the writer's float buffer
 * and stores it with Commit, which also raises the version counters. Materials with an image
 * program take the same route through BlurPass, and the rest fall back to the plain copy.
 * Half-float textures keep their floats until UpdateDisplayPixels makes an 8-bit copy of them.
 * Temporaries come from one pool shared by the whole process.
 */
#include "engine/RenderProgram.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "engine/ImageData.h"

namespace Vesk::Engine {

namespace {

using Texel = std::array<float, 4>;

// Reads a texture's CPU content, whichever form it has, clamped at the edges.
struct TexelReader {
    const RenderTexture& t;
    int w = 0, h = 0;
    const float* f = nullptr;
    const uint8_t* b = nullptr;

    explicit TexelReader(const RenderTexture& tex) : t(tex) {
        // Floats are used only when their count matches the dimensions. A half-float texture that
        // fails this falls back to its 8-bit pixels, and without those w and h stay 0 and it reads
        // as empty.
        if (tex.format == RenderTextureFormat::ARGBHalf &&
            tex.texels.size() == static_cast<size_t>(tex.width) * tex.height * 4 && tex.width > 0) {
            w = tex.width, h = tex.height, f = tex.texels.data();
        } else if (tex.pixels && !tex.pixels->empty()) {
            w = tex.pixels->width, h = tex.pixels->height, b = tex.pixels->rgba.data();
        }
    }
    bool empty() const { return w <= 0 || h <= 0; }
    void Fetch(int x, int y, float* out) const {
        // Needs w and h of at least 1, so callers test empty() first.
        x = std::clamp(x, 0, w - 1), y = std::clamp(y, 0, h - 1);
        size_t i = (static_cast<size_t>(y) * w + x) * 4;
        if (f) {
            for (int c = 0; c < 4; ++c) out[c] = f[i + c];
        } else {
            for (int c = 0; c < 4; ++c) out[c] = b[i + c] * (1.0f / 255.0f);
        }
    }
    // Normalised coordinates (0..1 over the texture, v from the top), with the texture's filter.
    Texel Sample(float u, float v) const {
        Texel out{};
        if (empty()) return out;
        // Texel centres sit at half positions: in a texture 4 wide, u = 0.125 gives x = 0, exactly
        // texel 0, and u = 0.25 gives 0.5, an even mix of texels 0 and 1.
        float x = u * w - 0.5f, y = v * h - 0.5f;
        if (t.filterMode == FilterMode::Point) {
            Fetch(static_cast<int>(std::floor(x + 0.5f)), static_cast<int>(std::floor(y + 0.5f)), out.data());
            return out;
        }
        // Floor, not a plain cast, keeps fx in 0..1 left of the first centre: x = -0.25 gives x0 =
        // -1 and fx = 0.75, and both fetches clamp to texel 0. Truncation would give fx = -0.25
        // and extrapolate.
        int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        float fx = x - x0, fy = y - y0;
        float a[4], b2[4], c[4], d[4];
        Fetch(x0, y0, a), Fetch(x0 + 1, y0, b2), Fetch(x0, y0 + 1, c), Fetch(x0 + 1, y0 + 1, d);
        for (int k = 0; k < 4; ++k) {
            float top = a[k] + (b2[k] - a[k]) * fx, bottom = c[k] + (d[k] - c[k]) * fx;
            out[k] = top + (bottom - top) * fy;
        }
        return out;
    }
};

// Collects a texture's new content in floats, then stores it in the texture's own format.
struct TexelWriter {
    RenderTexture& t;
    std::vector<float> buffer;
    explicit TexelWriter(RenderTexture& tex) : t(tex) {
        // Starts as transparent black, which is what Commit stores for rows nobody wrote.
        buffer.assign(static_cast<size_t>(std::max(0, tex.width)) * std::max(0, tex.height) * 4, 0.0f);
    }
    float* Row(int y) { return buffer.data() + static_cast<size_t>(y) * t.width * 4; }
    // Usable once per writer, since the half-float branch moves the buffer away.
    void Commit() {
        ++t.writeCount;
        if (t.format == RenderTextureFormat::ARGBHalf) {
            t.texels = std::move(buffer);
            ++t.texelsVersion;
            return;
        }
        // A new image replaces the pointer, so other holders of the old image keep its content
        // unchanged.
        auto img = std::make_shared<ImageData>(t.width, t.height);
        for (size_t i = 0; i < buffer.size(); ++i)
            img->rgba[i] = static_cast<uint8_t>(std::lround(std::clamp(buffer[i], 0.0f, 1.0f) * 255.0f));
        t.pixels = std::move(img);
        ++t.pixelsVersion;
    }
};

// A scaled copy, separable: each source row is resampled horizontally once, then output rows
// blend two of those. Point filtering picks the nearest texel instead.
void Resample(const TexelReader& src, TexelWriter& dst) {
    const int dw = dst.t.width, dh = dst.t.height;
    if (src.empty() || dw <= 0 || dh <= 0) return;
    const bool point = src.t.filterMode == FilterMode::Point;
    struct Tap {
        int i0, i1;
        float f;
    };
    // For each output index, the two source indices to mix and the weight of the second. Shrinking
    // 4 to 2, index 0 gives s = 0.5, so texels 0 and 1 at weight 0.5, and index 1 gives s = 2.5,
    // so texels 2 and 3.
    auto taps = [point](int from, int to) {
        std::vector<Tap> out(static_cast<size_t>(to));
        for (int i = 0; i < to; ++i) {
            float s = (i + 0.5f) * from / to - 0.5f;
            int i0 = static_cast<int>(std::floor(s));
            float f = s - i0;
            // A weight of 0 cancels the second tap, so the blending loops below serve both
            // filters.
            if (point) i0 = static_cast<int>(std::floor(s + 0.5f)), f = 0.0f;
            out[static_cast<size_t>(i)] = {std::clamp(i0, 0, from - 1), std::clamp(i0 + 1, 0, from - 1), f};
        }
        return out;
    };
    const std::vector<Tap> xs = taps(src.w, dw), ys = taps(src.h, dh);
    std::vector<float> rowA(static_cast<size_t>(dw) * 4), rowB(rowA.size());
    // The source row held in rowA and rowB. Tap indices are clamped to 0 or more, so -1 matches
    // none.
    int haveA = -1, haveB = -1;
    auto resampleRow = [&](int sy, std::vector<float>& row) {
        float a[4], b[4];
        for (int x = 0; x < dw; ++x) {
            const Tap& t = xs[static_cast<size_t>(x)];
            src.Fetch(t.i0, sy, a);
            src.Fetch(t.i1, sy, b);
            for (int c = 0; c < 4; ++c) row[static_cast<size_t>(x) * 4 + c] = a[c] + (b[c] - a[c]) * t.f;
        }
    };
    for (int y = 0; y < dh; ++y) {
        const Tap& t = ys[static_cast<size_t>(y)];
        // Moving down, the next upper row is often the previous lower one. Enlarging 2 rows to 4,
        // the last output row wants source row 1 on top, and the swap takes it from rowB.
        if (haveA != t.i0) {
            if (haveB == t.i0) {
                std::swap(rowA, rowB), std::swap(haveA, haveB);
            } else {
                resampleRow(t.i0, rowA), haveA = t.i0;
            }
        }
        // Has to follow the step above, because a swap changes which row rowB holds.
        if (haveB != t.i1) resampleRow(t.i1, rowB), haveB = t.i1;
        float* out = dst.Row(y);
        for (size_t i = 0; i < rowA.size(); ++i) out[i] = rowA[i] + (rowB[i] - rowA[i]) * t.f;
    }
}

// The blur program's passes.
void BlurPass(const RenderTexture& src, RenderTexture& dst, const Material& mat, int pass) {
    TexelReader in(src);
    TexelWriter out(dst);
    const float spread = mat.GetFloat("_DownSampleValue");
    // Size of one source texel in normalised coordinates. An empty source makes each sample zero,
    // so the result is transparent black.
    const float tu = in.empty() ? 0.0f : 1.0f / static_cast<float>(in.w);
    const float tv = in.empty() ? 0.0f : 1.0f / static_cast<float>(in.h);
    // The weights add up to 1, so flat areas keep their brightness.
    static constexpr float kWeights[7] = {0.0205f, 0.0855f, 0.232f, 0.324f, 0.232f, 0.0855f, 0.0205f};
    for (int y = 0; y < dst.height; ++y) {
        float* row = out.Row(y);
        float v = (y + 0.5f) / static_cast<float>(dst.height);
        for (int x = 0; x < dst.width; ++x) {
            float u = (x + 0.5f) / static_cast<float>(dst.width);
            Texel sum{};
            if (pass == 0) {
                // Four diagonal taps, a quarter each. Halving a width of 8 with a spread of 1,
                // output column 0 has its centre at source x = 0.5 and samples at -0.5 and 1.5.
                for (auto [sx, sy] : {std::pair{1, 1}, {-1, 1}, {1, -1}, {-1, -1}}) {
                    Texel s = in.Sample(u + sx * tu * spread, v + sy * tv * spread);
                    for (int c = 0; c < 4; ++c) sum[static_cast<size_t>(c)] += s[static_cast<size_t>(c)] * 0.25f;
                }
            } else {
                // One axis per pass, the other offset staying 0. k - 3 runs from -3 to 3, so a
                // spread of 2 reaches 6 texels to either side.
                const float du = pass == 2 ? tu * spread : 0.0f, dv = pass == 1 ? tv * spread : 0.0f;
                for (int k = 0; k < 7; ++k) {
                    Texel s = in.Sample(u + du * static_cast<float>(k - 3), v + dv * static_cast<float>(k - 3));
                    for (int c = 0; c < 4; ++c) sum[static_cast<size_t>(c)] += s[static_cast<size_t>(c)] * kWeights[k];
                }
            }
            std::copy(sum.begin(), sum.end(), row + static_cast<size_t>(x) * 4);
        }
    }
    out.Commit();
}

struct TemporaryPool {
    std::vector<std::shared_ptr<RenderTexture>> free;
    int inUse = 0;
};
TemporaryPool& Pool() {
    static TemporaryPool pool;
    return pool;
}
}  // namespace

std::vector<std::shared_ptr<Shader>> BuiltInDrawPrograms() {
    std::vector<std::shared_ptr<Shader>> out;
    auto add = [&out](std::string_view name, int passes, Shader::ImagePass pass) {
        auto s = std::make_shared<Shader>(std::string(name), 3000);
        s->passCount = passes;
        s->imagePass = std::move(pass);
        out.push_back(std::move(s));
    };
    add(ShaderNames::UIDefault, 1, {});
    add(ShaderNames::Outline, 1, {});
    add(ShaderNames::GuideMask, 1, {});
    // The count has to cover BlurPass's passes 0 to 2, because Blit refuses any pass outside it.
    // The programs above have an empty function, so blitting with them is a plain copy.
    add(ShaderNames::Blur, 3, BlurPass);
    return out;
}

void Graphics::Blit(const RenderTexture& src, RenderTexture& dst) {
    TexelReader in(src);
    TexelWriter out(dst);
    Resample(in, out);
    // Runs even when Resample returned early, so an empty source clears dst instead of leaving it
    // as it was.
    out.Commit();
}

void Graphics::Blit(const RenderTexture& src, RenderTexture& dst, const Material& material, int pass) {
    const Shader* s = material.shader.get();
    if (!s || !s->imagePass || pass < 0 || pass >= s->passCount) return Blit(src, dst);
    s->imagePass(src, dst, material, pass);
}

void RenderTexture::UpdateDisplayPixels() {
    if (format != RenderTextureFormat::ARGBHalf || texelsVersion == m_DisplayedTexels) return;
    // Noted before the size check, so texels of the wrong size are skipped once per version and
    // not examined again on each call.
    m_DisplayedTexels = texelsVersion;
    if (texels.size() != static_cast<size_t>(std::max(0, width)) * std::max(0, height) * 4) return;
    auto img = std::make_shared<ImageData>(width, height);
    for (size_t i = 0; i < texels.size(); ++i)
        img->rgba[i] = static_cast<uint8_t>(std::lround(std::clamp(texels[i], 0.0f, 1.0f) * 255.0f));
    pixels = std::move(img);
    ++pixelsVersion;
}

// A reused texture must match in size, format and depth. It comes back with its previous content,
// so callers should write it before reading it.
std::shared_ptr<RenderTexture> RenderTexture::GetTemporary(int w, int h, int depthBits, RenderTextureFormat f) {
    auto& pool = Pool();
    ++pool.inUse;
    for (auto it = pool.free.begin(); it != pool.free.end(); ++it)
        if ((*it)->width == w && (*it)->height == h && (*it)->format == f && (*it)->depth == depthBits) {
            // Takes its own reference first, as the erase destroys the list's pointer.
            auto t = *it;
            pool.free.erase(it);
            return t;
        }
    return std::make_shared<RenderTexture>(w, h, depthBits, f);
}

void RenderTexture::ReleaseTemporary(const std::shared_ptr<RenderTexture>& texture) {
    if (!texture) return;
    auto& pool = Pool();
    pool.inUse = std::max(0, pool.inUse - 1);
    constexpr size_t kKept = 8;  // a few sizes of one effect; more would only hold memory
    // With the list full the texture is not kept, and it goes away with its last owner.
    if (pool.free.size() < kKept) pool.free.push_back(texture);
}

int RenderTexture::TemporariesInUse() { return Pool().inUse; }

}  // namespace Vesk::Engine
