/*
 * Makes room around each triangle for an outline that the shader draws. Awake prepares the canvas
 * channels and the material, and ModifyMesh then rewrites the graphic's vertices on each mesh
 * rebuild. Each triangle is enlarged on its own, with texture coordinates extended at the same
 * rate, so the picture keeps its size inside a larger area.
 */
#include "fx/OutlineScript.h"

#include <algorithm>
#include <cmath>

#include "engine/Console.h"
#include "engine/GameObject.h"
#include "engine/ParticleSystem.h"
#include "engine/RenderProgram.h"

namespace Vesk {

using Engine::UIVertex;
using Engine::Vector2;

void OutlineScript::Awake() {
    // Each failed check logs and returns, leaving canvas and material untouched.
    auto* graphic = gameObject() ? gameObject()->GetComponent<Engine::Graphic>() : nullptr;
    if (!graphic) return Engine::Console::LogError("No Graphic Component !");
    if (!graphic->material) return Engine::Console::LogError("No Material !");
    if (!graphic->material->shader || graphic->material->shader->name != ShaderName)
        return Engine::Console::LogError(std::string("Shader is Not ") + ShaderName);
    if (auto* canvas = graphic->canvas())
        for (auto ch :
             {Engine::AdditionalCanvasShaderChannels::TexCoord1, Engine::AdditionalCanvasShaderChannels::TexCoord2})
            if (!canvas->Passes(ch)) canvas->additionalShaderChannels |= static_cast<int>(ch);
    // Colour and width reach the material only here, whereas ModifyMesh reads the width again on
    // each rebuild.
    graphic->material->SetColor("_OutlineColor", OutlineColor);
    graphic->material->SetFloat("_OutlineWidth", static_cast<float>(OutlineWidth));
    graphic->SetVerticesDirty();
}

void OutlineScript::ModifyMesh(Engine::VertexHelper& vh) {
    vh.GetUIVertexStream(m_VetexList);
    // The stream holds three separate vertices per triangle, so moving one does not disturb its
    // neighbours.
    for (size_t i = 0; i + 2 < m_VetexList.size(); i += 3)
        ProcessTriangle(m_VetexList[i], m_VetexList[i + 1], m_VetexList[i + 2], static_cast<float>(OutlineWidth));
    vh.Clear();
    vh.AddUIVertexTriangleStream(m_VetexList);
}

void OutlineScript::ProcessTriangle(UIVertex& a, UIVertex& b, UIVertex& c, float w) {
    auto xy = [](const UIVertex& v) { return Vector2{v.position.x, v.position.y}; };
    auto uv = [](const UIVertex& v) { return Vector2{v.uv0.x, v.uv0.y}; };
    auto length = [](Vector2 v) { return std::hypot(v.x, v.y); };
    auto unitX = [&](Vector2 v) { return length(v) > 0.0f ? v.x / length(v) : 0.0f; };
    const Vector2 p1 = xy(a), p2 = xy(b), p3 = xy(c);
    // This is the middle of the bounding box, not the centroid. The two halves of an upright quad
    // share it, so their common corners move the same way and no gap opens.
    const Vector2 centre{(std::min({p1.x, p2.x, p3.x}) + std::max({p1.x, p2.x, p3.x})) * 0.5f,
                         (std::min({p1.y, p2.y, p3.y}) + std::max({p1.y, p2.y, p3.y})) * 0.5f};
    // The edge closer to horizontal carries the texture's x direction, the other its y.
    Vector2 ex = p2 - p1, tx = uv(b) - uv(a), ey = p3 - p2, ty = uv(c) - uv(b);
    if (!(std::fabs(unitX(p2 - p1)) > std::fabs(unitX(p3 - p2)))) {
        ex = p3 - p2, tx = uv(c) - uv(b), ey = p2 - p1, ty = uv(b) - uv(a);
    }
    const Vector2 uvMin{std::min({a.uv0.x, b.uv0.x, c.uv0.x}), std::min({a.uv0.y, b.uv0.y, c.uv0.y})};
    const Vector2 uvMax{std::max({a.uv0.x, b.uv0.x, c.uv0.x}), std::max({a.uv0.y, b.uv0.y, c.uv0.y})};
    // A degenerate edge contributes nothing rather than a division by zero.
    const Vector2 perX = length(ex) > 0.0f ? tx * ((ex.x > 0 ? 1.0f : -1.0f) / length(ex)) : Vector2{};
    const Vector2 perY = length(ey) > 0.0f ? ty * ((ey.y > 0 ? 1.0f : -1.0f) / length(ey)) : Vector2{};
    for (UIVertex* v : {&a, &b, &c}) {
        float dx = v->position.x > centre.x ? w : -w;
        float dy = v->position.y > centre.y ? w : -w;
        v->position.x += dx;
        v->position.y += dy;
        Vector2 shift = perX * dx + perY * dy;
        v->uv0.x += shift.x;
        v->uv0.y += shift.y;
        // The box was taken before uv0 was shifted, so it still marks the original texture area.
        v->uv1 = {uvMin.x, uvMin.y, 0, 0};
        v->uv2 = {uvMax.x, uvMax.y, 0, 0};
    }
}

}  // namespace Vesk
