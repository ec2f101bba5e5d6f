#pragma once
#include <string>

#include "engine/Component.h"
#include "engine/ComponentRef.h"
#include "engine/UI.h"

namespace Vesk {

// Stores in uv1 where each vertex of its image lies inside the image's sprite, from 0 to 1,
// whatever atlas the sprite lives in (for programs that shade relative to the sprite).
class SetImageUV2 : public Engine::Cloneable<SetImageUV2>, public Engine::IMeshModifier {
public:
    Engine::ComponentRef<Engine::Image> image;
    Engine::UIVertex vertex;  // scratch

    void Start() override;
    void ModifyMesh(Engine::VertexHelper& vh) override { SetUV2(vh); }
    void SetUV2(Engine::VertexHelper& vh);

private:
    bool m_ErrorLogged = false;  // rebuilds run every frame: the error is logged when it starts
};

}  // namespace Vesk
