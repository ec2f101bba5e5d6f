#pragma once
#include <memory>
#include <vector>

#include "engine/Component.h"
#include "engine/ComponentRef.h"
#include "engine/Math.h"

namespace Vesk::Engine {
class LineRenderer;
class Mesh;
}  // namespace Vesk::Engine

namespace Vesk {

// A lightning bolt between two points of its object: every frame a chain of points from the
// emitter to the receiver, jittered by two octaves of 2D simplex noise and pulsed by a seeded
// hash, goes into the object's line renderer and, in local space, into the line mesh its
// particle systems emit from. Every number is a 32-bit float.
class LightningChain : public Engine::Component {
public:
    using Vector2 = Engine::Vector2;
    using Vector3 = Engine::Vector3;

    // Skew, unskew and gradient-ring constants of the 2D simplex noise.
    static constexpr Vector2 _CX{0.21132487f, 0.21132487f};
    static constexpr Vector2 _CY{0.36602542f, 0.36602542f};
    static constexpr Vector2 _CZ{-0.57735026f, -0.57735026f};
    static constexpr Vector3 _CW{1.0f / 41.0f, 1.0f / 41.0f, 1.0f / 41.0f};

    // Properties: a setter stores the value and marks the derived data for recomputation
    // (LineVertexCount marks the mesh for rebuilding instead).
    int LineVertexCount() const { return m_LineVertexCount; }
    void SetLineVertexCount(int v);
    float throttle() const { return m_Throttle; }
    void SetThrottle(float v);
    float pulseInterval() const { return m_PulseInterval; }
    void SetPulseInterval(float v);
    float boltLength() const { return m_BoltLength; }
    void SetBoltLength(float v);
    float lengthRandomness() const { return m_LengthRandomness; }
    void SetLengthRandomness(float v);
    float noiseAmplitude() const { return m_NoiseAmplitude; }
    void SetNoiseAmplitude(float v);
    float noiseFrequency() const { return m_NoiseFrequency; }
    void SetNoiseFrequency(float v);
    float noiseMotion() const { return m_NoiseMotion; }
    void SetNoiseMotion(float v);
    int RandomSeed() const { return m_RandomSeed; }
    void SetRandomSeed(int v);

    // End points in the object's local space.
    Vector3 _emitterPosition{};
    Vector3 _receiverPosition{};

    // Derived data (RefreshData).
    Vector3 _Point0{}, _Point1{};
    float _Distance = 0.0f;
    Vector3 _Axis0{}, _Axis1{}, _Axis2{};
    Vector2 _Interval{}, _Length{}, _NoiseAmplitude{}, _NoiseFrequency{}, _NoiseMotion{};
    float _Seed = 0.0f;

    // The line mesh the particle systems emit from, its template points (u, 1, 0), and the
    // line renderer found on the first frame.
    std::shared_ptr<Engine::Mesh> _mesh;
    std::vector<Vector3> _vertexs;
    Engine::ComponentRef<Engine::LineRenderer> _lineRenderer;

    bool derivedDirty() const { return m_DerivedDirty; }
    bool meshDirty() const { return m_MeshDirty; }

    // Recomputes the derived data from the properties and the object's transform.
    void RefreshData();
    // The per-frame step at scaled time `time` (seconds since start-up): mesh upkeep, derived
    // data, chain points. Update runs it with the engine's time.
    void Step(float time);
    void Update() override;
    // A copy starts without mesh or renderer: it finds its own on its first frame.
    std::shared_ptr<Engine::Component> Clone() const override;

    // x minus x truncated towards zero: in (-1, 0] for negative x.
    static float frac(float x);
    static float nrand01(float seed, float salt);
    static float nrand11(float seed, float salt) { return 2.0f * nrand01(seed, salt) - 1.0f; }
    // 2D simplex noise in its common GPU form; roughly in [-1, 1].
    static float snoise(Vector2 v);
    // Two octaves of noise along the chain at position p and time t.
    float displace(float p, float t, float offs) const;

private:
    void UpdateMesh();
    int m_LineVertexCount = 20;
    float m_Throttle = 1.0f;
    float m_PulseInterval = 1.0f;
    float m_BoltLength = 1.0f;
    float m_LengthRandomness = 0.1f;
    float m_NoiseAmplitude = 0.8f;
    float m_NoiseFrequency = 0.1f;
    float m_NoiseMotion = 0.1f;
    int m_RandomSeed = 0;
    bool m_DerivedDirty = true;
    bool m_MeshDirty = true;
    bool m_SearchedRenderer = false;
    bool m_MissingRendererLogged = false;
};

}  // namespace Vesk
