/*
 * Animates a bolt by recomputing all its points from the time and a seed. Step makes sure the line
 * mesh exists, refreshes the end points and axes, and then splits time into pulses. The pulse
 * number seeds the hash that picks length, end jitter and noise offsets, while the position within
 * the pulse slides the bolt along the line. Each point then goes to the line renderer and to the
 * mesh. Nothing is accumulated between frames, so the same time, settings and transform give the
 * same bolt.
 */
#include "fx/LightningChain.h"

#include <algorithm>
#include <cmath>

#include "engine/Console.h"
#include "engine/GameObject.h"
#include "engine/ParticleSystem.h"
#include "engine/RenderComponents.h"
#include "engine/Time.h"

namespace Vesk {

using Engine::Vector2;
using Engine::Vector3;

namespace {
float Dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 Cross(Vector3 a, Vector3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// A zero vector stays zero, as engines normalise.
Vector3 Normalize(Vector3 v) {
    float len = std::sqrt(Dot(v, v));
    return len > 1e-5f ? v * (1.0f / len) : Vector3{};
}
float Clamp01(float t) { return std::clamp(t, 0.0f, 1.0f); }
// The factor is clamped, so values outside 0 to 1 give the nearer end instead of extrapolating.
float Lerp(float a, float b, float t) { return a + (b - a) * Clamp01(t); }
float Mod289(float x) { return x - std::floor(x * (1.0f / 289.0f)) * 289.0f; }
// Scrambles a whole number within 0 to 288; 2 becomes (68 + 1) * 2 = 138. The largest product,
// 9793 * 288, stays below 2^24, so a 32-bit float still holds it exactly.
float Permute(float x) { return Mod289((x * 34.0f + 1.0f) * x); }
}  // namespace

// The mesh is rebuilt in the next Step, not here.
void LightningChain::SetLineVertexCount(int v) { m_LineVertexCount = v, m_MeshDirty = true; }
void LightningChain::SetThrottle(float v) { m_Throttle = v, m_DerivedDirty = true; }
void LightningChain::SetPulseInterval(float v) { m_PulseInterval = v, m_DerivedDirty = true; }
void LightningChain::SetBoltLength(float v) { m_BoltLength = v, m_DerivedDirty = true; }
void LightningChain::SetLengthRandomness(float v) { m_LengthRandomness = v, m_DerivedDirty = true; }
void LightningChain::SetNoiseAmplitude(float v) { m_NoiseAmplitude = v, m_DerivedDirty = true; }
void LightningChain::SetNoiseFrequency(float v) { m_NoiseFrequency = v, m_DerivedDirty = true; }
void LightningChain::SetNoiseMotion(float v) { m_NoiseMotion = v, m_DerivedDirty = true; }
void LightningChain::SetRandomSeed(int v) { m_RandomSeed = v, m_DerivedDirty = true; }

float LightningChain::frac(float x) { return x - std::trunc(x); }

// A repeatable hash: equal seed and salt give an equal result, and different salts draw separate
// values from one seed. The result keeps the sign of the sine, and Lerp treats a negative one as
// 0.
float LightningChain::nrand01(float seed, float salt) {
    return frac(std::sin(seed * 12.9898f + salt * 78.233f) * 43758.5453f);
}

float LightningChain::snoise(Vector2 v) {
    // First corner: skew the input onto the simplex grid, then unskew back.
    float s = (v.x + v.y) * _CY.x;
    // The cell's whole-number coordinates pick the gradients; the offsets from its corners decide
    // how strongly each gradient counts.
    float ix = std::floor(v.x + s), iy = std::floor(v.y + s);
    float t = (ix + iy) * _CX.x;
    float x0 = v.x - ix + t, y0 = v.y - iy + t;
    // The middle corner depends on which triangle of the cell holds the point.
    float i1x = x0 > y0 ? 1.0f : 0.0f, i1y = x0 > y0 ? 0.0f : 1.0f;
    float x1 = x0 + _CX.x - i1x, y1 = y0 + _CX.y - i1y;
    float x2 = x0 + _CZ.x, y2 = y0 + _CZ.y;  // _CZ = 2 * unskew - 1
    // Wrapping the cell numbers keeps the hash within exact float range, at the price of a pattern
    // that repeats every 289 cells.
    ix = Mod289(ix), iy = Mod289(iy);
    const float p[3] = {Permute(Permute(iy) + ix), Permute(Permute(iy + i1y) + ix + i1x),
                        Permute(Permute(iy + 1.0f) + ix + 1.0f)};
    const float dx[3] = {x0, x1, x2}, dy[3] = {y0, y1, y2};
    float sum = 0.0f;
    for (int k = 0; k < 3; ++k) {
        // A corner's influence falls to zero at a squared distance of 0.5, and the fourth power
        // makes it fade smoothly.
        float m = std::max(0.5f - (dx[k] * dx[k] + dy[k] * dy[k]), 0.0f);
        m = m * m;
        m = m * m;
        // Gradients from a ring of 41 points; the inverse square root is the Taylor form.
        float gx = 2.0f * (p[k] * _CW.x - std::floor(p[k] * _CW.x)) - 1.0f;
        float h = std::fabs(gx) - 0.5f;
        float a0 = gx - std::floor(gx + 0.5f);
        m *= 1.79284291400159f - 0.85373472095314f * (a0 * a0 + h * h);
        sum += m * (a0 * dx[k] + h * dy[k]);
    }
    return 130.0f * sum;
}

// The second octave has ten times the frequency and a tenth of the amplitude, as RefreshData sets
// them, which adds fine crackle to the broad bends.
float LightningChain::displace(float p, float t, float offs) const {
    return snoise({_NoiseFrequency.x * p + offs, _NoiseMotion.x * t}) * _NoiseAmplitude.x +
           snoise({_NoiseFrequency.y * p + offs, _NoiseMotion.y * t}) * _NoiseAmplitude.y;
}

void LightningChain::RefreshData() {
    const Engine::Transform* t = gameObject() ? &gameObject()->transform : nullptr;
    _Point0 = t ? t->TransformPoint(_emitterPosition) : _emitterPosition;
    _Point1 = t ? t->TransformPoint(_receiverPosition) : _receiverPosition;
    Vector3 d = _Point1 - _Point0;
    _Distance = std::sqrt(Dot(d, d));
    _Axis0 = Normalize(d);
    // A bolt steeper than about 45 degrees uses the x axis as reference, because the cross product
    // with a nearly parallel y axis would vanish.
    Vector3 reference = std::fabs(_Axis0.y) > 0.707f ? Vector3{1, 0, 0} : Vector3{0, 1, 0};
    _Axis1 = Normalize(Cross(_Axis0, reference));
    // The two inputs are unit length and perpendicular, so this needs no normalising. If the end
    // points coincide, all three axes are zero and the chain collapses to one point.
    _Axis2 = Cross(_Axis0, _Axis1);
    _Interval = {0.01f, m_PulseInterval - 0.01f};
    // With a bolt length of 1 and a randomness of 0.1, lengths fall between 0.9 and 1.
    _Length = {(1.0f - m_LengthRandomness) * m_BoltLength, m_BoltLength};
    _NoiseAmplitude = {m_NoiseAmplitude, m_NoiseAmplitude * 0.1f};
    _NoiseFrequency = {m_NoiseFrequency, m_NoiseFrequency * 10.0f};
    _NoiseMotion = {m_NoiseMotion, m_NoiseMotion * 10.0f};
    _Seed = static_cast<float>(m_RandomSeed);
    m_DerivedDirty = false;
}

void LightningChain::UpdateMesh() {
    if (!_mesh) {
        _mesh = std::make_shared<Engine::Mesh>();
        _mesh->name = "LightningChain";
        m_MeshDirty = true;
        if (gameObject())
            for (auto* ps : gameObject()->GetComponentsInChildren<Engine::ParticleSystem>(false)) {
                ps->shapeType = Engine::ParticleSystem::ShapeType::Mesh;
                ps->shapeMesh = _mesh;
            }
    }
    if (m_MeshDirty) {
        m_MeshDirty = false;
        _mesh->Clear();
        // At least two points are required, because the spacing divides by n - 1.
        const int n = std::max(m_LineVertexCount, 2);
        _vertexs.resize(static_cast<size_t>(n));
        std::vector<int> indices;
        indices.reserve(static_cast<size_t>(n - 1) * 2);
        for (int i = 0; i < n; ++i) {
            _vertexs[static_cast<size_t>(i)] = {static_cast<float>(i) / static_cast<float>(n - 1), 1.0f, 0.0f};
            // Lines take index pairs, so four points give 0,1, 1,2, 2,3.
            if (i > 0) indices.insert(indices.end(), {i - 1, i});
        }
        _mesh->vertices = _vertexs;
        _mesh->SetIndices(std::move(indices), Engine::MeshTopology::Lines);
        _mesh->Optimize();
    }
}

void LightningChain::Step(float time) {
    // The search runs once even when it finds nothing, so a renderer added later is not picked up.
    if (!m_SearchedRenderer && gameObject()) {
        _lineRenderer = gameObject()->GetComponent<Engine::LineRenderer>();
        m_SearchedRenderer = true;
    }
    Engine::LineRenderer* line = _lineRenderer.get();
    if (!line) {
        // Without a line renderer there is nothing to draw the chain into; say so once.
        if (!m_MissingRendererLogged)
            Engine::Console::LogError("LightningChain on '" + (gameObject() ? gameObject()->name : std::string()) +
                                      "' needs a LineRenderer on the same object");
        m_MissingRendererLogged = true;
        return;
    }
    // This must come before the point loop, which reads the template points and writes into the
    // mesh's vertices.
    UpdateMesh();
    if (line->positionCount() != m_LineVertexCount) line->SetPositionCount(m_LineVertexCount);
    RefreshData();
    const Engine::Transform& tr = gameObject()->transform;
    const float s0 = (1.0f + _Seed) * 131.1f;
    const float interval = Lerp(_Interval.x, _Interval.y, nrand01(s0, 0.0f));
    const float phase = time / interval;
    // At time 2 with an interval of 0.8 the phase is 2.5: halfway through pulse 2. The wrap at
    // 9973 keeps the seed small during long runs.
    const float q = frac(phase);
    const float k = std::fmod(std::floor(phase), 9973.0f);
    // The seed changes once per pulse, so length, end jitter and noise offsets hold still within
    // it.
    const float s1 = s0 + 3.174f * k;
    const float length = Lerp(_Length.x, _Length.y, nrand01(s1, 1.0f));
    const Vector3 a = _Point0 + _Axis0 * (nrand11(s1, 2.0f) * _NoiseAmplitude.x);
    const Vector3 b = _Point1 + _Axis0 * (nrand11(s1, 3.0f) * _NoiseAmplitude.x);
    for (size_t i = 0; i < _vertexs.size(); ++i) {
        // Maps the chain onto a window that travels with the pulse. At length 0.9 it covers 0 to
        // 0.9 when q is 0, 0.05 to 0.95 when q is 0.5, and nears 0.1 to 1 at the end.
        float p = Lerp(q, _vertexs[i].x, length);
        float d1 = displace(p * _Distance, time, s1 * 13.45f);
        // A different offset from the line above keeps the two sideways directions from wobbling
        // in step.
        float d2 = displace(p * _Distance, time, s1 * -21.73f);
        Vector3 point = a + (b - a) * Clamp01(p) + _Axis1 * d1 + _Axis2 * d2;
        line->SetPosition(static_cast<int>(i), point);
        // Writes to the mesh's own copy; _vertexs must keep its template positions for the next
        // frame.
        _mesh->vertices[i] = tr.InverseTransformPoint(point);
    }
}

std::shared_ptr<Engine::Component> LightningChain::Clone() const {
    auto c = std::make_shared<LightningChain>(*this);
    // The copied pointer would leave both chains writing into one mesh. Clearing it also makes
    // UpdateMesh attach the clone's own particle systems.
    c->_mesh = nullptr;
    c->_vertexs.clear();
    c->_lineRenderer = {};
    c->m_SearchedRenderer = c->m_MissingRendererLogged = false;
    c->m_MeshDirty = c->m_DerivedDirty = true;
    return c;
}

void LightningChain::Update() { Step(static_cast<float>(Engine::Time::time)); }

}  // namespace Vesk
