#pragma once
// Draw programs: the stand-in's shaders. A program is known by name; materials point at one.
// UI programs change how the renderer turns a graphic's vertices into pixels (outline, guide
// mask); image programs run on a texture's pixels on the CPU, pass by pass (Graphics::Blit).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ParticleSystem.h"
#include "engine/RenderComponents.h"
#include "engine/Shader.h"
#include "engine/Sprite.h"

namespace Vesk::Engine {

// The built-in programs.
struct ShaderNames {
    static constexpr std::string_view UIDefault = "UI/Default";
    // Draws each triangle's texture inside the box of uv1..uv2 over a border of "_OutlineColor"
    // "_OutlineWidth" canvas units wide in the rest of the (enlarged) triangle.
    static constexpr std::string_view Outline = "oakvane/ui/OutlineShader";
    // The guide mask's frame of four bands, feathered by "_Feather" canvas units into the hole.
    static constexpr std::string_view GuideMask = "oakvane/ui/GuideMask";
    // Three passes: 0 down-samples with four taps "_DownSampleValue" source texels apart, 1 and 2
    // blur vertically and horizontally with seven taps "_DownSampleValue" texels apart.
    static constexpr std::string_view Blur = "oakvane/post/Blur";
};

// The renderer's programs, registered with the shaders (engine/Shader.h) as built-ins.
std::vector<std::shared_ptr<Shader>> BuiltInDrawPrograms();

class Graphics {
public:
    // Copies src into dst, scaled to dst's size with src's filter mode, in dst's format.
    static void Blit(const RenderTexture& src, RenderTexture& dst);
    // Runs one pass of the material's image program from src into dst; a material without an
    // image program (or a pass it does not have) copies as above.
    static void Blit(const RenderTexture& src, RenderTexture& dst, const Material& material, int pass);
};

}  // namespace Vesk::Engine
