// The lightning chain: its noise and hash pinned at fixed inputs, its chain points pinned at a
// fixed seed and time, and what it writes into the line renderer, its mesh and the particles.
#include <cmath>
#include <gtest/gtest.h>

#include "engine/Console.h"
#include "engine/GameObject.h"
#include "engine/ParticleSystem.h"
#include "engine/RenderComponents.h"
#include "engine/Scene.h"
#include "fx/LightningChain.h"

namespace Vesk::Test {
namespace {

using Engine::Vector3;

TEST(LightningNoise, SimplexNoiseAndHashArePinned) {
    // Values of the common GPU formulation (cross-checked against a double-precision rewrite;
    // the noise is well conditioned, so 32-bit floats agree to 1e-5).
    struct Case {
        float x, y, expected;
    } noise[] = {{0, 0, 0.0f},
                 {0.5f, 0.25f, -0.218355f},
                 {1.7f, -3.2f, -0.567299f},
                 {10.25f, 4.5f, -0.763414f},
                 {-7.5f, 2.125f, 0.230569f},
                 {123.4f, 56.7f, -0.483884f}};
    for (auto& c : noise) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_NEAR(LightningChain::snoise({c.x, c.y}), c.expected, 1e-5f);
    }
    // The hash in 32-bit floats: a large sine argument makes it coarse, which is the point of
    // pinning it (a double-precision hash would give other bolts).
    struct Hash {
        float seed, salt, expected;
    } hash[] = {{131.1f, 0, 0.419922f}, {262.2f, 0, 0.546875f}, {131.1f, 1, 0.063477f}, {0.5f, 2, -0.371094f}};
    for (auto& h : hash) {
        SCOPED_TRACE(testing::Message() << h.seed << ", " << h.salt);
        EXPECT_NEAR(LightningChain::nrand01(h.seed, h.salt), h.expected, 1e-6f);
    }
    // frac truncates towards zero.
    EXPECT_FLOAT_EQ(LightningChain::frac(-1.25f), -0.25f);
    EXPECT_FLOAT_EQ(LightningChain::frac(2.75f), 0.75f);
    EXPECT_FLOAT_EQ(LightningChain::nrand11(0.5f, 2), 2 * LightningChain::nrand01(0.5f, 2) - 1);
}

class LightningChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Console::SetSink([this](Engine::Console::Kind, std::string_view m) { console.emplace_back(m); });
        bolt = scene.CreateGameObject("Bolt");
        bolt->transform.localPosition = {1, 2, 0};
        line = bolt->AddComponent<Engine::LineRenderer>();
        chain = bolt->AddComponent<LightningChain>();
        chain->_receiverPosition = {10, 0, 0};
    }
    void TearDown() override { Engine::Console::SetSink({}); }

    Engine::Scene scene;
    std::shared_ptr<Engine::GameObject> bolt;
    Engine::LineRenderer* line = nullptr;
    LightningChain* chain = nullptr;
    std::vector<std::string> console;
};

TEST_F(LightningChainTest, ChainPointsArePinnedAtAFixedSeedAndTime) {
    chain->SetLineVertexCount(5);
    chain->SetRandomSeed(7);
    chain->Step(0.35f);
    const Vector3 expected[5] = {{1.554635f, 1.710981f, -0.529757f},
                                 {3.370104f, 2.351709f, -0.318922f},
                                 {5.185573f, 2.583250f, 0.266961f},
                                 {7.001042f, 1.798526f, 0.427416f},
                                 {8.816510f, 1.723367f, 0.255783f}};
    ASSERT_EQ(line->positionCount(), 5);
    ASSERT_EQ(chain->_mesh->vertices.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        Vector3 p = line->positions[static_cast<size_t>(i)];
        EXPECT_NEAR(p.x, expected[i].x, 1e-4f);
        EXPECT_NEAR(p.y, expected[i].y, 1e-4f);
        EXPECT_NEAR(p.z, expected[i].z, 1e-4f);
        // The mesh holds the same points in the object's local space.
        Vector3 local = chain->_mesh->vertices[static_cast<size_t>(i)];
        EXPECT_NEAR(local.x, p.x - 1, 1e-4f);
        EXPECT_NEAR(local.y, p.y - 2, 1e-4f);
    }
    // Derived data.
    EXPECT_EQ(chain->_Point0, (Vector3{1, 2, 0}));
    EXPECT_EQ(chain->_Point1, (Vector3{11, 2, 0}));
    EXPECT_FLOAT_EQ(chain->_Distance, 10);
    EXPECT_EQ(chain->_Axis0, (Vector3{1, 0, 0}));
    EXPECT_EQ(chain->_Axis1, (Vector3{0, 0, 1}));
    EXPECT_EQ(chain->_Axis2, (Vector3{0, -1, 0}));
    EXPECT_FLOAT_EQ(chain->_Interval.y, 0.99f);
    EXPECT_FLOAT_EQ(chain->_Length.x, 0.9f);
    EXPECT_FLOAT_EQ(chain->_NoiseAmplitude.y, 0.08f);
    EXPECT_FLOAT_EQ(chain->_NoiseFrequency.y, 1.0f);
    EXPECT_FLOAT_EQ(chain->_NoiseMotion.y, 1.0f);
    EXPECT_FLOAT_EQ(chain->_Seed, 7);
}

TEST_F(LightningChainTest, FullLengthBoltSpansTheWholeChainAndEndsStayOnTheirJitteredPoints) {
    // lengthRandomness 0 and boltLength 1: p = u, so the first point is A and the last is B
    // (plus noise across the chain, none along it).
    chain->SetLengthRandomness(0);
    chain->SetBoltLength(1);
    chain->SetNoiseAmplitude(0);
    for (float t : {0.1f, 0.7f, 3.3f}) {
        chain->Step(t);
        EXPECT_NEAR(line->positions.front().x, 1, 1e-5f);
        EXPECT_NEAR(line->positions.back().x, 11, 1e-5f);
        EXPECT_NEAR(line->positions[10].x, 1 + 10 * 10 / 19.0f, 1e-4f);
        for (auto& p : line->positions) EXPECT_NEAR(p.y, 2, 1e-5f);
    }
}

TEST_F(LightningChainTest, PulseIntervalAndAxesFollowTheHash) {
    // A seed whose first hash value is negative gets the shortest interval, 0.01 s.
    int negative = -1;
    for (int seed = 0; seed < 50 && negative < 0; ++seed)
        if (LightningChain::nrand01((1.0f + static_cast<float>(seed)) * 131.1f, 0) < 0) negative = seed;
    ASSERT_GE(negative, 0);
    chain->SetRandomSeed(negative);
    chain->RefreshData();
    float s0 = (1.0f + chain->_Seed) * 131.1f;
    EXPECT_LT(LightningChain::nrand01(s0, 0), 0.0f);
    // A chain close to vertical takes its perpendicular axes from (1, 0, 0).
    chain->_receiverPosition = {0.1f, 10, 0};
    chain->RefreshData();
    EXPECT_NEAR(chain->_Axis1.x, 0, 1e-6f);
    EXPECT_NEAR(std::fabs(chain->_Axis1.z), 1, 1e-5f);
    // Coincident ends: no direction, the chain collapses onto the point.
    chain->_receiverPosition = chain->_emitterPosition;
    chain->RefreshData();
    EXPECT_EQ(chain->_Distance, 0);
    EXPECT_EQ(chain->_Axis0, (Vector3{}));
}

TEST_F(LightningChainTest, SettersMarkDerivedDataAndTheMeshForRebuilding) {
    chain->Step(0.2f);
    EXPECT_FALSE(chain->derivedDirty());
    EXPECT_FALSE(chain->meshDirty());
    chain->SetNoiseMotion(0.3f);
    EXPECT_TRUE(chain->derivedDirty());
    EXPECT_FALSE(chain->meshDirty());
    EXPECT_FLOAT_EQ(chain->noiseMotion(), 0.3f);
    chain->SetThrottle(0.5f);  // stored only
    EXPECT_FLOAT_EQ(chain->throttle(), 0.5f);
    auto mesh = chain->_mesh;
    chain->SetLineVertexCount(8);
    EXPECT_TRUE(chain->meshDirty());
    chain->Step(0.3f);
    EXPECT_EQ(chain->_mesh, mesh);  // the same mesh, rebuilt
    EXPECT_EQ(mesh->vertices.size(), 8u);
    EXPECT_EQ(mesh->topology, Engine::MeshTopology::Lines);
    EXPECT_EQ(mesh->lines, (std::vector<int>{0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7}));
    EXPECT_FLOAT_EQ(chain->_vertexs[7].x, 1.0f);
    EXPECT_FLOAT_EQ(chain->_vertexs[7].y, 1.0f);
    EXPECT_EQ(line->positionCount(), 8);
    // Fewer than two points: a two-point mesh, the renderer asked for what was set.
    chain->SetLineVertexCount(1);
    chain->Step(0.4f);
    EXPECT_EQ(mesh->vertices.size(), 2u);
    EXPECT_EQ(line->positionCount(), 1);
}

TEST_F(LightningChainTest, ParticleSystemsBelowEmitAlongTheBolt) {
    auto sparks = bolt->CreateChild("Sparks");
    auto* ps = sparks->AddComponent<Engine::ParticleSystem>();
    ps->main.startSpeed = 0.0f;
    ps->main.startLifetime = 1.0f;
    ps->rateOverTime = 50;
    chain->Step(0.5f);
    EXPECT_EQ(ps->shapeType, Engine::ParticleSystem::ShapeType::Mesh);
    EXPECT_EQ(ps->shapeMesh, chain->_mesh);
    ps->Simulate(0.5f);
    std::vector<Engine::Particle> particles;
    ps->GetParticles(particles);
    ASSERT_FALSE(particles.empty());
    // With no speed every particle sits on a segment of the bolt (in the object's local space).
    const auto& v = chain->_mesh->vertices;
    for (auto& p : particles) {
        float best = 1e9f;
        for (size_t i = 1; i < v.size(); ++i) {
            Vector3 a = v[i - 1], d = v[i] - a, w = p.position - a;
            float len2 = d.x * d.x + d.y * d.y + d.z * d.z;
            float t = len2 > 0 ? std::clamp((w.x * d.x + w.y * d.y + w.z * d.z) / len2, 0.0f, 1.0f) : 0.0f;
            Vector3 e = w - d * t;
            best = std::min(best, std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z));
        }
        EXPECT_LT(best, 1e-3f);
    }
}

TEST_F(LightningChainTest, WithoutALineRendererItSaysSoOnceAndDoesNothing) {
    auto other = scene.CreateGameObject("Bare");
    auto* bare = other->AddComponent<LightningChain>();
    bare->Step(0.1f);
    bare->Step(0.2f);
    EXPECT_EQ(bare->_mesh, nullptr);
    ASSERT_EQ(console.size(), 1u);
    EXPECT_EQ(console[0], "LightningChain on 'Bare' needs a LineRenderer on the same object");
}

}  // namespace
}  // namespace Vesk::Test
