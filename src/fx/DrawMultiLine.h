#pragma once
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/ComponentRef.h"
#include "engine/Math.h"
#include "engine/UI.h"

namespace Vesk::Engine {
class RectTransform;
}

namespace Vesk {

// Replaces its image's quad by textured strips along lines: the sprite is cut into
// LineTypeCount horizontal bands, a line drawn with band lineTypeIndex (from 1) running from
// start (the sprite's left edge) to `to` (its right edge), LineWidth either side.
class DrawMultiLine : public Engine::Cloneable<DrawMultiLine>, public Engine::IMeshModifier {
public:
    struct Line {
        Line() = default;
        Line(Engine::Vector3 s, Engine::Vector3 t, int index) : start(s), to(t), lineTypeIndex(index) {}
        Engine::Vector3 start, to;
        int lineTypeIndex = 1;
    };
    // Rows of a 4x4 matrix; only what a rotation about Z needs.
    struct Matrix4x4 {
        float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        Engine::Vector3 MultiplyVector(Engine::Vector3 v) const;
        float Get(int row, int column) const;
    };

    Engine::ComponentRef<Engine::RectTransform> rect;
    Engine::ComponentRef<Engine::Image> image;
    int LineTypeCount = 2;
    float LineWidth = 10.0f;
    std::vector<Line> lines;

    void Start() override;
    // World points through the UI camera into the rectangle's space; logs (engine log) and adds
    // nothing when a conversion fails.
    void AddLineByWorld(Engine::Vector3 start, Engine::Vector3 to, int index);
    void AddLineByLocalPos(Engine::Vector3 start, Engine::Vector3 to, int index);
    void AddLineByLocalPos(Engine::Vector2 start, Engine::Vector2 to, int index);
    void ClearLines();
    Engine::Vector3 RotatePoint(Engine::Vector3 p1, Engine::Vector3 p2, const Matrix4x4& m) const;
    static Matrix4x4 GetMatrixRotateZ(float angle = 90.0f);
    void ModifyMesh(Engine::VertexHelper& vh) override;

private:
    void Rebuild();
    std::string m_LastError;  // rebuilds run every frame: each error is logged when it starts
};

}  // namespace Vesk
