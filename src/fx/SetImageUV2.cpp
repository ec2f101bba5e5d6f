/*
 * Start finds the image on the object, and SetUV2 then rescales uv0 by the sprite's outer UV
 * rectangle into uv1 for each vertex of the mesh.
 */
#include "fx/SetImageUV2.h"

#include "engine/Console.h"
#include "engine/GameObject.h"

namespace Vesk {

void SetImageUV2::Start() {
    if (gameObject()) image = gameObject()->GetComponent<Engine::Image>();
}

void SetImageUV2::SetUV2(Engine::VertexHelper& vh) {
    const Engine::Image* im = image.get();
    const Engine::Sprite* sprite = im ? im->activeSprite() : nullptr;
    if (!sprite) {
        if (!m_ErrorLogged) Engine::Console::LogError("not set Image Sprite");
        m_ErrorLogged = true;
        return;
    }
    // A later loss of the sprite is logged again.
    m_ErrorLogged = false;
    const Engine::UIVertex::UV outer = Engine::SpriteOuterUV(sprite);
    const float du = outer.z - outer.x, dv = outer.w - outer.y;
    for (int i = 0; i < vh.currentVertCount(); ++i) {
        vh.PopulateUIVertex(vertex, i);
        // With outer.x 0.25 and outer.z 0.75, a uv0.x of 0.5 gives 0.25 / 0.5 = 0.5; a zero width
        // gives 0 instead of a division by zero.
        vertex.uv1.x = du != 0.0f ? (vertex.uv0.x - outer.x) / du : 0.0f;
        vertex.uv1.y = dv != 0.0f ? (vertex.uv0.y - outer.y) / dv : 0.0f;
        vh.SetUIVertex(vertex, i);
    }
}

}  // namespace Vesk
