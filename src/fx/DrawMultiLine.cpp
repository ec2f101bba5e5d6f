/*
 * Keeps a list of lines and turns each into a textured quad when the image's mesh is built. Adding
 * or clearing lines marks the image dirty so that ModifyMesh runs again and replaces the image's
 * own quad. Start has to find the components first: without the image nothing is drawn, and world
 * points cannot be converted without the rectangle.
 */
#include "fx/DrawMultiLine.h"

#include <cmath>

#include "engine/Console.h"
#include "engine/GameObject.h"
#include "engine/RectTransform.h"
#include "fx/UIPoints.h"

namespace Vesk {

using Engine::Vector2;
using Engine::Vector3;

namespace {
// Lengths up to 1e-5 give a zero vector, so a line whose ends coincide collapses to one point
// instead of dividing by zero.
Vector3 Unit(Vector3 v) {
    float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return len > 1e-5f ? v * (1.0f / len) : Vector3{};
}

// Logs an engine error once while it persists (the mesh is rebuilt every frame).
void LogOnce(std::string& last, const std::string& message) {
    if (last != message) Engine::Console::LogError(message);
    last = message;
}
}  // namespace

Vector3 DrawMultiLine::Matrix4x4::MultiplyVector(Vector3 v) const {
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

float DrawMultiLine::Matrix4x4::Get(int row, int column) const {
    return row >= 0 && row < 4 && column >= 0 && column < 4 ? m[row][column] : 0.0f;
}

DrawMultiLine::Matrix4x4 DrawMultiLine::GetMatrixRotateZ(float angle) {
    // Quarter turns are exact, so corners land on whole units.
    float turns = angle / 90.0f, c = 0, s = 0;
    if (turns == std::round(turns)) {
        static constexpr float cs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        // The double fmod brings negative turns into 0 to 3: -90 degrees is -1 turn, -1 + 4 gives
        // 3, and row 3 holds cosine 0 and sine -1.
        int q = static_cast<int>(std::fmod(std::fmod(turns, 4.0f) + 4.0f, 4.0f));
        c = cs[q][0], s = cs[q][1];
    } else {
        float r = angle * 3.14159265358979f / 180.0f;
        c = std::cos(r), s = std::sin(r);
    }
    Matrix4x4 out;
    out.m[0][0] = c, out.m[0][1] = -s, out.m[1][0] = s, out.m[1][1] = c;
    return out;
}

void DrawMultiLine::Start() {
    if (!gameObject()) return;
    rect = gameObject()->GetComponent<Engine::RectTransform>();
    image = gameObject()->GetComponent<Engine::Image>();
}

void DrawMultiLine::Rebuild() {
    if (auto* im = image.get()) im->SetVerticesDirty();
}

void DrawMultiLine::AddLineByWorld(Vector3 start, Vector3 to, int index) {
    Engine::Camera* cam = UIPoints::UICamera();
    Vector2 s, t, ls, lt;
    auto* rt = rect.get();
    if (rt && rt->gameObject() && UIPoints::WorldToScreenPoint(cam, start, s) &&
        UIPoints::WorldToScreenPoint(cam, to, t) &&
        UIPoints::ScreenPointToLocalPointInRectangle(*rt->gameObject(), s, ls) &&
        UIPoints::ScreenPointToLocalPointInRectangle(*rt->gameObject(), t, lt)) {
        AddLineByLocalPos(ls, lt, index);
        return;
    }
    Engine::Console::Log("DrawMultiLine cannot add the line: the world points could not be converted to the rectangle");
}

void DrawMultiLine::AddLineByLocalPos(Vector3 start, Vector3 to, int index) {
    lines.emplace_back(start, to, index);
    Rebuild();
}

void DrawMultiLine::AddLineByLocalPos(Vector2 start, Vector2 to, int index) {
    AddLineByLocalPos(Vector3{start.x, start.y, 0}, Vector3{to.x, to.y, 0}, index);
}

void DrawMultiLine::ClearLines() {
    if (lines.empty()) return;
    lines.clear();
    Rebuild();
}

// Steps LineWidth sideways from p1. With p1 (0, 0), p2 (100, 0), width 10 and the -90 degree
// matrix, the unit vector (-1, 0) turns into (0, 1) and the corner is (0, 10); the +90 degree
// matrix gives (0, -10).
Vector3 DrawMultiLine::RotatePoint(Vector3 p1, Vector3 p2, const Matrix4x4& m) const {
    return p1 + m.MultiplyVector(Unit(p1 - p2)) * LineWidth;
}

void DrawMultiLine::ModifyMesh(Engine::VertexHelper& vh) {
    const Engine::Image* im = image.get();
    const Engine::Sprite* sprite = im ? im->activeSprite() : nullptr;
    // Both refusals return before vh.Clear, so the mesh passed in stays as it was. Getting past
    // them clears m_LastError, so an error that comes back is logged again.
    if (!sprite) return LogOnce(m_LastError, "Not Set Image Sprite");
    if (im->type != Engine::Image::Type::Simple) return LogOnce(m_LastError, "Image Type not the Simple");
    m_LastError.clear();
    vh.Clear();
    const Engine::UIVertex::UV outer = Engine::SpriteOuterUV(sprite);
    const float h = (outer.w - outer.y) / static_cast<float>(LineTypeCount);
    const Matrix4x4 plus = GetMatrixRotateZ(90.0f), minus = GetMatrixRotateZ(-90.0f);
    for (const Line& line : lines) {
        // Bands count from the low V edge: with two bands over V 0 to 1, h is 0.5 and index 2
        // covers 0.5 to 1.
        float vLow = outer.y + h * static_cast<float>(line.lineTypeIndex - 1), vHigh = vLow + h;
        // The direction flips between the two ends, so one matrix gives opposite sides there. That
        // makes the corners run round the strip in order, as the UVs and triangles below expect.
        const Vector3 corners[4] = {RotatePoint(line.start, line.to, minus), RotatePoint(line.start, line.to, plus),
                                    RotatePoint(line.to, line.start, minus), RotatePoint(line.to, line.start, plus)};
        const Engine::UIVertex::UV uvs[4] = {
            {outer.x, vLow, 0, 0}, {outer.x, vHigh, 0, 0}, {outer.z, vHigh, 0, 0}, {outer.z, vLow, 0, 0}};
        int base = vh.currentVertCount();
        for (int i = 0; i < 4; ++i) vh.AddVert(corners[i], Engine::Color::White(), uvs[i]);
        vh.AddTriangle(base, base + 2, base + 1);
        vh.AddTriangle(base, base + 3, base + 2);
    }
}

}  // namespace Vesk
