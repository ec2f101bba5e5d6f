#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Shader.h"
#include "engine/Template.h"

namespace Vesk::Engine {

// A value of the particle settings that may vary per particle. Headless we keep the two forms
// that matter for timing: one constant, or a random pick between two constants.
struct MinMaxCurve {
    enum class Mode { Constant = 0, TwoConstants = 1 };
    Mode mode = Mode::Constant;
    float constantMin = 0.0f;
    float constantMax = 0.0f;

    MinMaxCurve() = default;
    MinMaxCurve(float constant) : constantMin(constant), constantMax(constant) {}  // NOLINT: implicit like a float
    MinMaxCurve(float min, float max) : mode(Mode::TwoConstants), constantMin(min), constantMax(max) {}
    float constant() const { return constantMax; }
    // Value at a time along the system's duration; `lerp` picks within the random range
    // (0 the lower, 1 the upper end).
    float Evaluate(float /*time*/, float lerp = 1.0f) const {
        return mode == Mode::Constant ? constantMax : constantMin + (constantMax - constantMin) * lerp;
    }
    bool operator==(const MinMaxCurve&) const = default;
};

class ParticleSystem;
class Mesh;
class Shader;

// The main settings block of a particle system.
struct ParticleMainModule {
    bool loop = true;
    float duration = 5.0f;
    MinMaxCurve startDelay{0.0f};
    MinMaxCurve startLifetime{5.0f};
    bool playOnAwake = true;
    MinMaxCurve startSpeed{5.0f};
    MinMaxCurve startSize{1.0f};
    Color startColor = Color::White();
    float gravityModifier = 0.0f;
    int maxParticles = 1000;
};

// Particles emitted at once, `time` seconds into every cycle of the system's duration.
struct ParticleBurst {
    float time = 0.0f;
    int count = 30;
};

// One live particle, in the system's local space.
struct Particle {
    Vector3 position;
    float size = 1.0f;
    Color color = Color::White();
};

// A particle emitter. The headless engine simulates no particles; it keeps the settings, the
// play state and the clock that game code reads (time, isPlaying, isPaused, isEmitting).
class ParticleSystem : public Cloneable<ParticleSystem> {
public:
    ParticleMainModule main;
    // The emission module's switch.
    bool emissionEnabled = true;
    float rateOverTime = 10.0f;  // particles per second
    std::vector<ParticleBurst> bursts;
    // The emitter shape: particles leave from a segment of `shapeRadius` either side of the
    // origin along local X, heading within `shapeAngle` degrees of local +Y (180: every way).
    float shapeAngle = 25.0f;
    float shapeRadius = 1.0f;
    // Mesh: particles leave from a random point of a random line (or triangle edge) of
    // `shapeMesh` instead, in the system's local space, heading as above. The mesh is read when
    // the particles are computed, so a mesh rewritten every frame drags them along.
    enum class ShapeType { Edge = 0, Mesh = 1 };
    ShapeType shapeType = ShapeType::Edge;
    std::shared_ptr<Mesh> shapeMesh;
    // Colour over lifetime: from the start colour to endColor (alpha 0 fades out).
    bool colorOverLifetime = false;
    Color endColor = Color::Clear();
    uint32_t randomSeed = 0;

    // The particles alive at time(). Nothing is simulated per frame: each particle is a pure
    // function of the seed, its emission slot and its age, so headless runs pay nothing and a
    // seed always gives the same picture. At most main.maxParticles, the youngest kept.
    void GetParticles(std::vector<Particle>& out) const;

    bool isPlaying() const { return m_State == State::Playing; }
    bool isPaused() const { return m_State == State::Paused; }
    bool isStopped() const { return m_State == State::Stopped; }
    // Playing, emission on, and (for a one-shot) still inside its duration.
    bool isEmitting() const;
    // Seconds since play started (scaled time, not advanced while paused).
    float time() const { return m_Time; }
    // The longest a particle of this system can be alive after the start: delay + lifetime at
    // the upper end of their ranges.
    float MaxStartDelayPlusLifetime() const;

    void Play(bool withChildren = true);
    void Pause(bool withChildren = true);
    void Stop(bool withChildren = true);
    // Advances the clock by `dt`, as the engine does every frame (a one-shot stops once its last
    // particle would have died).
    void Simulate(float dt);

    void Awake() override;
    void Update() override;

private:
    enum class State { Stopped, Playing, Paused };
    template <class Fn>
    void ForSelfAndChildren(bool withChildren, Fn fn);
    State m_State = State::Stopped;
    float m_Time = 0.0f;
};

class Texture2D;

// A shared material: sorting, blending, a tint and up to three textures.
struct Material {
    enum class Blend { Alpha = 0, Additive = 1, Multiply = 2 };
    std::string name;
    int renderQueue = 3000;  // transparent
    Blend blend = Blend::Alpha;
    Color color = Color::White();
    std::shared_ptr<Texture2D> mainTexture;      // uv, modulated by vertex colours
    std::shared_ptr<Texture2D> detailTexture;    // uv2, multiplied over the main pass
    std::shared_ptr<Texture2D> emissionTexture;  // uv3, added over both
    // The draw program (engine/RenderProgram.h); none: the renderer's default drawing.
    std::shared_ptr<Shader> shader;
    // Named parameters of the program ("_OutlineColor", "_DownSampleValue", ...).
    std::map<std::string, float, std::less<>> floats;
    std::map<std::string, Color, std::less<>> colors;

    static std::shared_ptr<Material> FromShader(std::shared_ptr<Shader> program) {
        auto m = std::make_shared<Material>();
        m->shader = std::move(program);
        return m;
    }
    void SetFloat(std::string_view key, float v) { floats.insert_or_assign(std::string(key), v); }
    void SetColor(std::string_view key, Color c) { colors.insert_or_assign(std::string(key), c); }
    // 0 (transparent black for colours) when the parameter was never set, as engines answer.
    float GetFloat(std::string_view key) const {
        auto it = floats.find(key);
        return it == floats.end() ? 0.0f : it->second;
    }
    Color GetColor(std::string_view key) const {
        auto it = colors.find(key);
        return it == colors.end() ? Color::Clear() : it->second;
    }
    bool HasProperty(std::string_view key) const { return floats.contains(key) || colors.contains(key); }
};

// Draws the particles of the ParticleSystem on the same object as quads textured with the
// material's main texture (none: a soft round dot).
class ParticleSystemRenderer : public Cloneable<ParticleSystemRenderer> {
public:
    int sortingOrder = 0;
    std::string sortingLayerName = "Default";
    std::shared_ptr<Material> sharedMaterial;
    // A per-instance copy on first use, as engines do for `material`.
    std::shared_ptr<Material> material();

    std::shared_ptr<Component> Clone() const override;

private:
    bool m_OwnMaterial = false;
};

// Template readers for "ParticleSystem" and "ParticleSystemRenderer" (see docs/templates.md).
// Called by the template registry when it is built.
void RegisterParticleTemplateTypes(std::map<std::string, ComponentRegistry::Reader>& readers);

}  // namespace Vesk::Engine
