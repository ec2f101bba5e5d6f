#pragma once
// Shaders by name. Headless a shader is a name and the render queue it draws in; the registry
// holds the shaders a build ships (the built-in set, and whatever a product registers).
#include <memory>
#include <string>
#include <string_view>

#include "engine/Sprite.h"

namespace Vesk::Engine {

class Shader : public Object {
public:
    Shader(std::string n, int queue) : renderQueue(queue) { name = std::move(n); }
    int renderQueue;
    std::string_view TypeName() const override { return "Shader"; }

    // The shader registered under `name` (exact), or null.
    static std::shared_ptr<Shader> Find(std::string_view name);
    // Adds or replaces the shader of that name.
    static std::shared_ptr<Shader> Register(std::string name, int renderQueue = 2000);
    static bool Unregister(std::string_view name);
    // Back to the built-in set: "Standard", "Unlit/Color", "Unlit/Texture" (queue 2000),
    // "UI/Default", "Sprites/Default", "Particles/Standard Unlit" (3000).
    static void Reset();
};

}  // namespace Vesk::Engine
