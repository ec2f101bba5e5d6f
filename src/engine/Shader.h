#pragma once
// Shaders by name. A shader is a name, the render queue it draws in and, for the renderer's draw
// programs (engine/RenderProgram.h), how it draws; the registry holds the shaders a build ships
// (the built-in set, and whatever a product registers).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Sprite.h"

namespace Vesk::Engine {

class RenderTexture;
struct Material;

class Shader : public Object {
public:
    // One pass of an image program: src to dst (dst has its size and format already).
    using ImagePass = std::function<void(const RenderTexture& src, RenderTexture& dst, const Material&, int pass)>;

    Shader(std::string n, int queue) : renderQueue(queue) { name = std::move(n); }
    int renderQueue;
    int passCount = 1;
    ImagePass imagePass;  // empty for UI programs and plain shaders
    std::string_view TypeName() const override { return "Shader"; }

    // The shader registered under `name` (exact), or null.
    static std::shared_ptr<Shader> Find(std::string_view name);
    // Adds or replaces the shader of that name.
    static std::shared_ptr<Shader> Register(std::string name, int renderQueue = 2000);
    // Adds (or replaces) a draw program of `passes` passes.
    static std::shared_ptr<Shader> RegisterProgram(std::string name, int passes, ImagePass pass = {});
    static std::vector<std::string> Names();
    static bool Unregister(std::string_view name);
    // Back to the built-in set: "Standard", "Unlit/Color", "Unlit/Texture" (queue 2000),
    // "UI/Default", "Sprites/Default", "Particles/Standard Unlit" and the draw programs (3000).
    static void Reset();
};

}  // namespace Vesk::Engine
