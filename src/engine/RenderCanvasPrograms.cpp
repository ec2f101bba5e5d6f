// The canvas side of the draw programs: how a graphic's final mesh becomes geometry.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "engine/RenderCanvas.h"
#include "engine/RenderProgram.h"

namespace Vesk::Engine {

namespace {
// FNV-1a over the bytes of a box of pixels: what an outlined texture was made from.
uint64_t HashBox(const ImageData& img, int x0, int y0, int w, int h) {
    // The box's shape is not hashed: a 2x3 and a 3x2 box with the same bytes give the same result,
    // so EmitOutlined adds the size to its key.
    uint64_t hash = 1469598103934665603ull;
    for (int y = y0; y < y0 + h; ++y) {
        const uint8_t* p = img.At(x0, y);
        for (int i = 0; i < w * 4; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    }
    return hash;
}

// The box of `src` with a border of `pad` texels around it: the glyph's own pixels over the
// outline colour wherever a glyph pixel lies within the radii (an ellipse) of a pixel.
ImageData OutlineImage(const ImageData& src, int bx, int by, int bw, int bh, int padX, int padY, float rx, float ry,
                       Color outline) {
    ImageData out(bw + 2 * padX, bh + 2 * padY);
    std::vector<std::pair<int, int>> disc;
    for (int dy = -padY; dy <= padY; ++dy)
        for (int dx = -padX; dx <= padX; ++dx) {
            // A zero radius comes with zero padding, so that axis has the single offset 0. With
            // both radii 1.5, offset (1, 1) sums to 0.89 and is kept, while (2, 0) sums to 1.78
            // and is not.
            float ex = rx > 0 ? dx / rx : 0.0f, ey = ry > 0 ? dy / ry : 0.0f;
            if (ex * ex + ey * ey <= 1.0f + 1e-4f) disc.emplace_back(dx, dy);
        }
    auto glyph = [&](int x, int y) -> const uint8_t* {
        int sx = x - padX, sy = y - padY;
        // Pixels outside the box count as empty even where the image has some, so a neighbouring
        // glyph does not leak into this outline.
        if (sx < 0 || sy < 0 || sx >= bw || sy >= bh) return nullptr;
        return src.At(bx + sx, by + sy);
    };
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            // The strongest glyph alpha in the disc sets the outline's strength; nothing beats
            // 255, so the search stops there.
            int reach = 0;
            for (auto [dx, dy] : disc) {
                if (const uint8_t* p = glyph(x + dx, y + dy)) reach = std::max(reach, int{p[3]});
                if (reach == 255) break;
            }
            float oa = outline.a * static_cast<float>(reach) / 255.0f;
            const uint8_t* g = glyph(x, y);
            float ga = g ? g[3] / 255.0f : 0.0f;
            // The glyph goes over the outline: glyph alpha 0.5 on a full outline gives 0.5 + 1 *
            // 0.5 = 1.
            float a = ga + oa * (1.0f - ga);
            uint8_t* o = out.At(x, y);
            const float orgb[3] = {outline.r, outline.g, outline.b};
            for (int c = 0; c < 3; ++c) {
                float gc = g ? g[c] / 255.0f : 0.0f;
                // Colours are stored without alpha multiplied in, hence the division, which a
                // fully transparent pixel must skip.
                float v = a > 0 ? (gc * ga + orgb[c] * oa * (1.0f - ga)) / a : 0.0f;
                o[c] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
            }
            o[3] = static_cast<uint8_t>(std::lround(a * 255.0f));
        }
    return out;
}
}  // namespace

void CanvasBuilder::EmitGraphic(const Graphic& graphic, SourceTexture source, const Context& ctx) {
    // Modifiers run first, so the channel stripping below also covers what they wrote into uv1 and
    // uv2.
    graphic.ApplyMeshModifiers(m_Vh);
    // Channels the canvas does not pass reach programs as zeros, as on a device.
    const Canvas* canvas = graphic.canvas();
    bool uv1 = canvas && canvas->Passes(AdditionalCanvasShaderChannels::TexCoord1);
    bool uv2 = canvas && canvas->Passes(AdditionalCanvasShaderChannels::TexCoord2);
    for (int i = 0; (!uv1 || !uv2) && i < m_Vh.currentVertCount(); ++i) {
        UIVertex v;
        m_Vh.PopulateUIVertex(v, i);
        if (!uv1) v.uv1 = {};
        if (!uv2) v.uv2 = {};
        m_Vh.SetUIVertex(v, i);
    }
    static const std::map<std::string, Program, std::less<>> programs = {
        {std::string(ShaderNames::Outline), &CanvasBuilder::EmitOutlined},
        {std::string(ShaderNames::GuideMask), &CanvasBuilder::EmitGuideMask},
    };
    const Material* mat = graphic.material.get();
    auto it = mat && mat->shader ? programs.find(mat->shader->name) : programs.end();
    if (it != programs.end())
        (this->*(it->second))(*mat, source, ctx);
    else
        EmitPlain(m_Vh, source.texture, ctx);
}

void CanvasBuilder::EmitPlain(const VertexHelper& vh, SDL_Texture* texture, const Context& ctx) {
    if (!texture || vh.currentIndexCount() == 0) return;
    Geometry& g = m_Units[ctx.unit].geometry;
    g.Begin(texture, SDL_BLENDMODE_BLEND);
    // Mesh indices count from 0, but the unit's geometry also holds earlier graphics: with 8
    // vertices already there, mesh index 2 becomes 10.
    const int base = static_cast<int>(g.vertices.size()), n = vh.currentVertCount();
    for (const UIVertex& v : vh.vertices()) {
        Vector2 p = ctx.matrix.Apply({v.position.x, v.position.y});
        Color c = v.color;
        c.a *= ctx.alpha;
        // Mesh v grows upwards and SDL's downwards, so 0.25 becomes 0.75.
        g.vertices.push_back({{p.x, p.y}, ToSdl(c), {v.uv0.x, 1.0f - v.uv0.y}});
    }
    const std::vector<int>& idx = vh.indices();
    for (size_t i = 0; i + 2 < idx.size(); i += 3) {
        // Checked before base is added, since a bad index could otherwise land on another
        // graphic's vertex.
        if (std::any_of(idx.begin() + static_cast<long>(i), idx.begin() + static_cast<long>(i) + 3,
                        [n](int k) { return k < 0 || k >= n; }))
            continue;  // a modifier's bad index drops its triangle, not the frame
        for (size_t k = 0; k < 3; ++k) g.indices.push_back(base + idx[i + k]);
        g.pieces.back().count += 3;
    }
}

SDL_Texture* CanvasBuilder::ProgramTexture(const std::string& key, const std::function<ImageData()>& make) {
    auto [it, fresh] = m_ProgramTextures.try_emplace(key);
    // Stamping the frame on every call, not just for a new key, keeps a texture in use from
    // looking stale to EndFrame.
    it->second.lastUsed = m_Frame;
    if (fresh) it->second.texture = Upload(make(), SDL_TEXTUREACCESS_STATIC);
    return it->second.texture;
}

// Bakes glyph and outline into one cached texture per texture box and draws the mesh with it. uv1
// must hold the box's left and bottom, uv2 its right and top; if the canvas passes neither, the
// box is empty and nothing visible is drawn.
void CanvasBuilder::EmitOutlined(const Material& material, SourceTexture source, const Context& ctx) {
    const float width = material.GetFloat("_OutlineWidth");
    const ImageData* img = source.image;
    if (!img || img->empty() || width <= 0.0f) return EmitPlain(m_Vh, source.texture, ctx);
    const Color color = material.GetColor("_OutlineColor");
    const auto& verts = m_Vh.vertices();
    const auto& idx = m_Vh.indices();
    const int n = m_Vh.currentVertCount();
    const float W = static_cast<float>(img->width), H = static_cast<float>(img->height);
    auto box = [&](size_t k) {
        const UIVertex& v = verts[static_cast<size_t>(idx[k])];
        return std::array<float, 4>{v.uv1.x, v.uv1.y, v.uv2.x, v.uv2.y};
    };
    // Has to be asked before box(), which looks vertices up unchecked.
    auto valid = [&](size_t t) {
        return idx[t] >= 0 && idx[t] < n && idx[t + 1] >= 0 && idx[t + 1] < n && idx[t + 2] >= 0 && idx[t + 2] < n;
    };
    for (size_t t = 0; t + 2 < idx.size();) {
        if (!valid(t)) {
            t += 3;
            continue;
        }
        // A run of triangles over one texture box (a glyph's or a sprite's quad) shares one texture.
        size_t end = t + 3;
        while (end + 2 < idx.size() && valid(end) && box(end) == box(t)) end += 3;
        // Texels per canvas unit along x and y, from the vertex pairs spreading most.
        float sx = 1, sy = 1, bestX = 0, bestY = 0;
        for (size_t i = t; i < end; ++i)
            for (size_t j = t; j < end; ++j) {
                const UIVertex &a = verts[static_cast<size_t>(idx[i])], &b = verts[static_cast<size_t>(idx[j])];
                float dx = std::fabs(a.position.x - b.position.x), dy = std::fabs(a.position.y - b.position.y);
                // Finds the scale from width to texels: a quad 20 units wide showing 40 texels
                // gives sx = 2, so a width of 3 becomes a radius of 6. A run without extent on an
                // axis keeps the scale 1 and does not divide by 0.
                if (dx > bestX) bestX = dx, sx = std::fabs(a.uv0.x - b.uv0.x) * W / dx;
                if (dy > bestY) bestY = dy, sy = std::fabs(a.uv0.y - b.uv0.y) * H / dy;
            }
        auto b = box(t);
        // The box is rounded outwards to whole texels and flipped to rows from the top: with H =
        // 64, bottom 0.5 and top 0.75 give rows 16 to 32.
        int x0 = std::clamp(static_cast<int>(std::floor(b[0] * W)), 0, img->width);
        int x1 = std::clamp(static_cast<int>(std::ceil(b[2] * W)), x0, img->width);
        int y0 = std::clamp(static_cast<int>(std::floor((1.0f - b[3]) * H)), 0, img->height);
        int y1 = std::clamp(static_cast<int>(std::ceil((1.0f - b[1]) * H)), y0, img->height);
        float rx = width * sx, ry = width * sy;
        int padX = static_cast<int>(std::ceil(rx)), padY = static_cast<int>(std::ceil(ry));
        const int outW = x1 - x0 + 2 * padX, outH = y1 - y0 + 2 * padY;
        // A run with an empty box and no padding, or with padding beyond 256 texels, is left out
        // entirely, glyph included.
        if (outW <= 0 || outH <= 0 || padX > 256 || padY > 256) {
            t = end;
            continue;
        }
        // Keyed by pixels, not by place, so equal glyphs share one texture across labels.
        std::string key = std::to_string(HashBox(*img, x0, y0, x1 - x0, y1 - y0));
        for (float v : {rx, ry, color.r, color.g, color.b, color.a}) key += ',' + std::to_string(v);
        key += ',' + std::to_string(x1 - x0) + 'x' + std::to_string(y1 - y0);
        SDL_Texture* tex = ProgramTexture(
            key, [&] { return OutlineImage(*img, x0, y0, x1 - x0, y1 - y0, padX, padY, rx, ry, color); });
        m_Program.Clear();
        for (size_t i = t; i < end; ++i) {
            UIVertex v = verts[static_cast<size_t>(idx[i])];
            // Moves uv0 from the source image to the padded box: with x0 = 40, padX = 3 and outW =
            // 16, texel 40 lands at 3 / 16. Positions stay, so the border shows only as far as the
            // mesh reaches past the box.
            float u = (v.uv0.x * W - static_cast<float>(x0 - padX)) / static_cast<float>(outW);
            float row = ((1.0f - v.uv0.y) * H - static_cast<float>(y0 - padY)) / static_cast<float>(outH);
            v.uv0 = {u, 1.0f - row, 0, 0};
            m_Program.AddVert(v);
        }
        for (int i = 0; i + 2 < m_Program.currentVertCount(); i += 3) m_Program.AddTriangle(i, i + 1, i + 2);
        EmitPlain(m_Program, tex, ctx);
        t = end;
    }
}

void CanvasBuilder::EmitGuideMask(const Material& material, SourceTexture, const Context& ctx) {
    EmitPlain(m_Vh, m_White, ctx);
    float f = material.GetFloat("_Feather");
    const auto& v = m_Vh.vertices();
    // The ring needs this eight-vertex layout; a mesh with another vertex count keeps its hard
    // edge.
    if (f <= 0.0f || v.size() != 8) return;
    // Vertices 1, 2, 4, 6 are the hole's corners: left-bottom, right-bottom, right-top, left-top.
    const Vector3 hole[4] = {v[1].position, v[2].position, v[4].position, v[6].position};
    // At most half the hole, so the inner corners do not cross: a 100x40 hole limits a feather of
    // 30 to 20.
    f = std::min({f, (hole[1].x - hole[0].x) * 0.5f, (hole[3].y - hole[0].y) * 0.5f});
    if (f <= 0.0f) return;
    const Vector3 inner[4] = {hole[0] + Vector3{f, f, 0}, hole[1] + Vector3{-f, f, 0}, hole[2] + Vector3{-f, -f, 0},
                              hole[3] + Vector3{f, -f, 0}};
    // Both ends share one colour and differ in alpha alone, so the fade brings in no tint.
    Color outer = v[1].color, clear = outer;
    clear.a = 0.0f;
    m_Program.Clear();
    for (int side = 0; side < 4; ++side) {
        // Each side is a four-cornered strip from the hole's edge to the inner edge; neighbours
        // meet along the corner's diagonal and do not overlap.
        int next = (side + 1) % 4, base = m_Program.currentVertCount();
        m_Program.AddVert(hole[side], outer, {});
        m_Program.AddVert(hole[next], outer, {});
        m_Program.AddVert(inner[next], clear, {});
        m_Program.AddVert(inner[side], clear, {});
        m_Program.AddTriangle(base, base + 1, base + 2);
        m_Program.AddTriangle(base, base + 2, base + 3);
    }
    EmitPlain(m_Program, m_White, ctx);
}

}  // namespace Vesk::Engine
