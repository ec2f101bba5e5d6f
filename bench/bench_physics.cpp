// The physics world's ray casts and its per-frame sync.
//
// BM_RaycastsPerFrame: 1,000 ray casts a frame into 10,000 static box colliders (a 100 × 100
// field of turned boxes, rays picking down from above), through the physics world (Bullet's
// broadphase tree and narrowphase) and, as the baseline a naive stand-in would be, by brute
// force: every ray against every box (slab test in the box's frame). Read `speedup`
// (brute_us / world_us; target ≥ 20) and `static_sync_us`, what checking the 10,000 unmoved
// colliders at a frame's first query costs.
// BM_SyncMovingColliders: 1,000 colliders (boxes, spheres, capsules) all moved every frame; read
// `sync_us` per frame and `per_collider_ns`.
// BM_ContactsPerFrame: the contact reports of 1,000 spheres (a 40 × 25 field, neighbours 0.9
// apart so each touches its neighbours; every tenth under a rigid body with a listener): read
// `rest_us`, a frame where nothing moved (the sync walk only), and `moving_us`, a frame where
// the 100 bodies moved (sync, Bullet's broadphase pairs and narrow phase, the comparison with
// the last frame). Baseline, in the same run: `brute_us`, the moving frame's touching pairs
// found by testing every body against every sphere; `speedup` = brute_us / moving_us. Measured
// (Release, shared 15-core machine): rest_us ≈ 67, moving_us ≈ 273, brute_us ≈ 1,400, speedup ≈ 5.
#include <benchmark/benchmark.h>
#include <chrono>
#include <random>

#include "engine/Physics.h"
#include "engine/PhysicsContacts.h"
#include "engine/Scene.h"
#include "engine/Time.h"

using namespace Vesk::Engine;
using namespace Vesk::Engine::VectorMath;

namespace {

using Clock = std::chrono::steady_clock;
double Micros(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

// A box as the brute-force caster sees it: its frame and half extents.
struct Obb {
    Vector3 center;
    Quaternion inverse;
    Vector3 half;
};

// Nearest entry distance of the ray into the box, or a negative value for a miss (a ray starting
// inside does not count, as for the world).
float RayObb(const Ray& ray, const Obb& b, float best) {
    const Vector3 o = b.inverse * (ray.origin - b.center);
    const Vector3 d = b.inverse * ray.direction;
    float tmin = 0, tmax = best;
    const float oa[3] = {o.x, o.y, o.z}, da[3] = {d.x, d.y, d.z}, ha[3] = {b.half.x, b.half.y, b.half.z};
    bool inside = true;
    for (int i = 0; i < 3; ++i) {
        inside = inside && std::abs(oa[i]) < ha[i];
        if (std::abs(da[i]) < 1e-8f) {
            if (std::abs(oa[i]) > ha[i]) return -1;
            continue;
        }
        float t1 = (-ha[i] - oa[i]) / da[i], t2 = (ha[i] - oa[i]) / da[i];
        if (t1 > t2) std::swap(t1, t2);
        tmin = std::max(tmin, t1);
        tmax = std::min(tmax, t2);
        if (tmin > tmax) return -1;
    }
    return inside ? -1 : tmin;
}

struct Field {
    Scene scene;
    std::vector<Obb> boxes;
    std::vector<Ray> rays;
    Field() {
        Scene::SetActive(&scene);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> size(0.5f, 2.0f), angle(0, 360), tilt(-0.2f, 0.2f), at(0, 400);
        for (int i = 0; i < 10000; ++i) {
            auto go = scene.CreateGameObject("Box");
            go->transform.localPosition = {static_cast<float>(i % 100) * 4, 0, static_cast<float>(i / 100) * 4};
            go->transform.SetLocalEulerAngles({0, angle(rng), 0});
            auto* box = go->AddComponent<BoxCollider>();
            box->size = {size(rng), size(rng), size(rng)};
            boxes.push_back({go->transform.position(), go->transform.rotation().Inverse(), box->size * 0.5f});
        }
        for (int i = 0; i < 1000; ++i)
            rays.emplace_back(Vector3{at(rng), 50, at(rng)}, Vector3{tilt(rng), -1, tilt(rng)});
        scene.physicsWorld().SyncTransforms();
    }
};

void BM_RaycastsPerFrame(benchmark::State& state) {
    static Field field;
    PhysicsWorld& world = field.scene.physicsWorld();
    double worldUs = 0, bruteUs = 0, syncUs = 0;
    int worldHits = 0, bruteHits = 0, disagreements = 0;
    for (auto _ : state) {
        ++Time::frameCount;
        auto t0 = Clock::now();
        world.SyncTransforms();
        auto t1 = Clock::now();
        std::vector<float> got;
        got.reserve(field.rays.size());
        for (const Ray& r : field.rays) {
            RaycastHit hit;
            const bool found = world.Raycast(r, Physics::Infinity, Physics::AllLayers, &hit);
            got.push_back(found ? hit.distance : -1);
            worldHits += found;
        }
        auto t2 = Clock::now();
        for (size_t k = 0; k < field.rays.size(); ++k) {
            float best = 1e30f;
            bool found = false;
            for (const Obb& b : field.boxes)
                if (float t = RayObb(field.rays[k], b, best); t >= 0) best = t, found = true;
            bruteHits += found;
            disagreements += found != (got[k] >= 0) || (found && std::abs(best - got[k]) > 1e-2f);
            benchmark::DoNotOptimize(best);
        }
        auto t3 = Clock::now();
        syncUs += Micros(t0, t1);
        worldUs += Micros(t1, t2);
        bruteUs += Micros(t2, t3);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["world_us"] = worldUs / n;
    state.counters["brute_us"] = bruteUs / n;
    state.counters["speedup"] = bruteUs / worldUs;
    state.counters["static_sync_us"] = syncUs / n;
    state.counters["hits_per_frame"] = worldHits / n;
    // Rays that the two answer differently (a hit against a miss, or distances 0.01 apart).
    state.counters["disagreements"] = disagreements;
    state.counters["brute_hits_per_frame"] = bruteHits / n;
}
BENCHMARK(BM_RaycastsPerFrame)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_SyncMovingColliders(benchmark::State& state) {
    Scene scene;
    Scene::SetActive(&scene);
    std::vector<Transform*> moving;
    for (int i = 0; i < 1000; ++i) {
        auto go = scene.CreateGameObject("Mover");
        go->transform.localPosition = {static_cast<float>(i % 40) * 3, 0, static_cast<float>(i / 40) * 3};
        if (i % 3 == 0) go->AddComponent<BoxCollider>();
        if (i % 3 == 1) go->AddComponent<SphereCollider>();
        if (i % 3 == 2) go->AddComponent<CapsuleCollider>();
        moving.push_back(&go->transform);
    }
    PhysicsWorld& world = scene.physicsWorld();
    world.SyncTransforms();
    double syncUs = 0;
    float phase = 0;
    for (auto _ : state) {
        phase += 0.01f;
        for (size_t i = 0; i < moving.size(); ++i) {
            moving[i]->localPosition.y = std::sin(phase + static_cast<float>(i));
            moving[i]->SetLocalEulerAngles({0, phase * 90, 0});
        }
        auto t0 = Clock::now();
        world.SyncTransforms();
        syncUs += Micros(t0, Clock::now());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["sync_us"] = syncUs / n;
    state.counters["per_collider_ns"] = syncUs * 1000.0 / n / static_cast<double>(moving.size());
    Scene::SetActive(nullptr);
}
BENCHMARK(BM_SyncMovingColliders)->Unit(benchmark::kMicrosecond);

struct CountingListener : Component, ICollisionHandler {
    int64_t* reports;
    explicit CountingListener(int64_t* r) : reports(r) {}
    void OnCollisionEnter(const Collision&) override { ++*reports; }
    void OnCollisionExit(const Collision&) override { ++*reports; }
};

void BM_ContactsPerFrame(benchmark::State& state) {
    Scene scene;
    Scene::SetActive(&scene);
    int64_t reports = 0;
    std::vector<Transform*> bodies;
    std::vector<Transform*> all;
    for (int i = 0; i < 1000; ++i) {
        auto go = scene.CreateGameObject("Ball");
        go->transform.localPosition = {static_cast<float>(i % 40) * 0.9f, 0, static_cast<float>(i / 40) * 0.9f};
        go->AddComponent<SphereCollider>();
        all.push_back(&go->transform);
        if (i % 10 != 0) continue;
        go->AddComponent<Rigidbody>();
        go->AddComponent<CountingListener>(&reports);
        bodies.push_back(&go->transform);
    }
    PhysicsWorld& world = scene.physicsWorld();
    ++Time::frameCount;
    world.DispatchContacts();
    double restUs = 0, movingUs = 0, bruteUs = 0;
    int64_t brutePairs = 0;
    float phase = 0;
    for (auto _ : state) {
        ++Time::frameCount;
        auto t0 = Clock::now();
        world.DispatchContacts();
        restUs += Micros(t0, Clock::now());
        phase += 0.5f;
        for (size_t i = 0; i < bodies.size(); ++i) bodies[i]->localPosition.y = std::sin(phase + static_cast<float>(i));
        ++Time::frameCount;
        auto t1 = Clock::now();
        world.DispatchContacts();
        auto t2 = Clock::now();
        for (Transform* b : bodies) {
            const Vector3 p = b->position();
            for (Transform* o : all)
                if (o != b && Dot(o->position() - p, o->position() - p) < 1.0f) ++brutePairs;
        }
        auto t3 = Clock::now();
        movingUs += Micros(t1, t2);
        bruteUs += Micros(t2, t3);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["rest_us"] = restUs / n;
    state.counters["moving_us"] = movingUs / n;
    state.counters["brute_us"] = bruteUs / n;
    state.counters["speedup"] = bruteUs / movingUs;
    state.counters["touching_pairs"] = static_cast<double>(world.ContactPairCount());
    state.counters["reports_per_frame"] = static_cast<double>(reports) / n;
    benchmark::DoNotOptimize(brutePairs);
    Scene::SetActive(nullptr);
}
BENCHMARK(BM_ContactsPerFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
