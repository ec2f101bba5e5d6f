#pragma once
#include <vector>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/UI.h"

namespace Vesk {

// Grows every triangle of its graphic (glyphs, sprite quads) by OutlineWidth on each side,
// keeping the texture mapping continuous, and hands the outline program the triangle's own
// texture box in uv1 (minimum) and uv2 (maximum) so it can draw the border around the glyph.
class OutlineScript : public Engine::Cloneable<OutlineScript>, public Engine::IMeshModifier {
public:
    static constexpr const char* ShaderName = "oakvane/ui/OutlineShader";
    Engine::Color OutlineColor = Engine::Color::White();
    int OutlineWidth = 0;
    // Scratch space shared by every outline (rebuilds run one at a time on the main thread).
    static inline std::vector<Engine::UIVertex> m_VetexList;

    // Checks the graphic, its material and program; passes uv1 and uv2 through the canvas and
    // gives the material the colour and width.
    void Awake() override;
    void ModifyMesh(Engine::VertexHelper& vh) override;
    // The enlargement of one triangle (exposed for tests).
    static void ProcessTriangle(Engine::UIVertex& a, Engine::UIVertex& b, Engine::UIVertex& c, float width);
};

}  // namespace Vesk
