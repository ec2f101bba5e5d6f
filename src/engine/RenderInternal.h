#pragma once
// Shared by the renderer's sources only.
#include <SDL.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/Math.h"
#include "engine/ParticleSystem.h"

namespace Vesk::Engine {

class Sprite;
class Texture2D;
class RenderTexture;

// A 2D affine map: x' = a x + c y + e, y' = b x + d y + f.
struct Affine2 {
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    Vector2 Apply(Vector2 p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    friend Affine2 operator*(const Affine2& m, const Affine2& n) {
        return {m.a * n.a + m.c * n.b, m.b * n.a + m.d * n.b,       m.a * n.c + m.c * n.d,
                m.b * n.c + m.d * n.d, m.a * n.e + m.c * n.f + m.e, m.b * n.e + m.d * n.f + m.f};
    }
    static Affine2 Translate(Vector2 t) { return {1, 0, 0, 1, t.x, t.y}; }
    static Affine2 RotateScale(float radians, Vector2 s) {
        float cs = std::cos(radians), sn = std::sin(radians);
        return {cs * s.x, sn * s.x, -sn * s.y, cs * s.y, 0, 0};
    }
};

inline SDL_Color ToSdl(Color c) {
    auto ch = [](float v) { return static_cast<Uint8>(std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f)); };
    return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

inline Color operator*(Color x, Color y) { return {x.r * y.r, x.g * y.g, x.b * y.b, x.a * y.a}; }

inline SDL_BlendMode ToSdl(Material::Blend b) {
    switch (b) {
        case Material::Blend::Additive: return SDL_BLENDMODE_ADD;
        case Material::Blend::Multiply: return SDL_BLENDMODE_MOD;
        case Material::Blend::Alpha: break;
    }
    return SDL_BLENDMODE_BLEND;
}

// Vertices and index runs, each run drawn with one texture and blend mode.
struct Geometry {
    struct Piece {
        SDL_Texture* texture;
        SDL_BlendMode blend;
        uint32_t first, count;  // into indices
    };
    std::vector<SDL_Vertex> vertices;
    std::vector<int> indices;
    std::vector<Piece> pieces;

    void Clear() { vertices.clear(), indices.clear(), pieces.clear(); }
    // Starts a piece (merged into the last one when it has the same state).
    void Begin(SDL_Texture* texture, SDL_BlendMode blend) {
        if (!pieces.empty() && pieces.back().texture == texture && pieces.back().blend == blend) return;
        pieces.push_back({texture, blend, static_cast<uint32_t>(indices.size()), 0});
    }
    // A quad from four corners in order (bottom-left, bottom-right, top-right, top-left) with
    // matching texture coordinates.
    void Quad(const SDL_FPoint (&p)[4], const SDL_FPoint (&uv)[4], SDL_Color color) {
        int base = static_cast<int>(vertices.size());
        for (int i = 0; i < 4; ++i) vertices.push_back({p[i], color, uv[i]});
        for (int i : {0, 1, 2, 0, 2, 3}) indices.push_back(base + i);
        pieces.back().count += 6;
    }
};

}  // namespace Vesk::Engine
