// Contact and trigger reports, driven by the player's frames over colliders moved into and out
// of each other.
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Physics.h"
#include "engine/PhysicsContacts.h"
#include "engine/Player.h"
#include "engine/Time.h"

using namespace Vesk::Engine;

namespace {

// Writes "Listener:kind:Other" for every report; `other` is "-" when the other side is gone.
struct Listener : Component, ICollisionHandler {
    // Not owned. Listeners share the fixture's list, so it also records the order in which
    // different objects were called.
    std::vector<std::string>* log = nullptr;
    // Optional extra step for a test, run after the line is logged, so a handler that throws or
    // destroys still leaves its own entry.
    std::function<void(const Collision&)> onEnter;
    explicit Listener(std::vector<std::string>* l) : log(l) {}
    std::string Me() const { return gameObject()->name; }
    // The collider is null once it has been destroyed, which is why an exit can read "A:exit:-".
    static std::string NameOf(const Collider* c) { return c ? c->gameObject()->name : "-"; }
    void OnCollisionEnter(const Collision& c) override {
        log->push_back(Me() + ":enter:" + NameOf(c.collider.get()));
        if (onEnter) onEnter(c);
    }
    void OnCollisionExit(const Collision& c) override { log->push_back(Me() + ":exit:" + NameOf(c.collider.get())); }
    void OnTriggerEnter(Collider* other) override { log->push_back(Me() + ":trigger-enter:" + NameOf(other)); }
    void OnTriggerExit(Collider* other) override { log->push_back(Me() + ":trigger-exit:" + NameOf(other)); }
};

class PhysicsContacts : public ::testing::Test {
protected:
    void SetUp() override {
        Time::Reset();
        // An exception thrown by a handler ends up here during Step instead of reaching the test;
        // tests read the collected texts.
        player.onError = [this](const std::exception& e) { errors.emplace_back(e.what()); };
    }
    void TearDown() override { player.Quit(); }

    // A unit sphere (radius 0.5) at `x` with a listener, optionally under a rigid body.
    GameObject* Ball(const char* name, float x, bool body) {
        // The returned pointer is good only until the object is destroyed or the scene is cleared,
        // so each case makes its balls anew.
        auto go = scene.CreateGameObject(name);
        go->transform.localPosition = {x, 0, 0};
        go->AddComponent<SphereCollider>();
        if (body) go->AddComponent<Rigidbody>();
        go->AddComponent<Listener>(&log);
        return go.get();
    }
    // One frame; what it reported.
    std::vector<std::string> Frame() {
        // Emptied first, so the result holds this frame's reports alone; it is returned as a copy
        // and survives the next call.
        log.clear();
        player.Step(0.02f);
        return log;
    }

    // The player refers to the scene, so the scene is declared first: it is built before the
    // player and destroyed after it.
    Scene scene;
    Player player{scene};
    std::vector<std::string> log, errors;
    using Log = std::vector<std::string>;
};

TEST_F(PhysicsContacts, EnterOnceStayQuietExitOnce) {
    struct Case {
        const char* what;
        bool bodyA, bodyB, triggerB;
        Log enter, exit;
    } cases[] = {
        {"solid against solid", true, false, false, {"A:enter:B", "B:enter:A"}, {"A:exit:B", "B:exit:A"}},
        {"both with bodies", true, true, false, {"A:enter:B", "B:enter:A"}, {"A:exit:B", "B:exit:A"}},
        {"a trigger",
         false,
         true,
         true,
         {"A:trigger-enter:B", "B:trigger-enter:A"},
         {"A:trigger-exit:B", "B:trigger-exit:A"}},
        {"no rigid body", false, false, false, {}, {}},
    };
    // Two unit spheres touch below a distance of 1. B starts 3 away, comes to 0.8 and then leaves
    // again; a pair needs a rigid body on at least one side, so the last case stays silent
    // throughout.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene.Clear();
        Ball("A", 0, c.bodyA);
        GameObject* b = Ball("B", 3, c.bodyB);
        b->GetComponent<SphereCollider>()->isTrigger = c.triggerB;
        EXPECT_EQ(Frame(), Log{});
        b->transform.localPosition = {0.8f, 0, 0};  // overlapping by 0.2
        EXPECT_EQ(Frame(), c.enter);
        EXPECT_EQ(Frame(), Log{});
        // The distance is now about 0.71, so contact goes on, and movement within a contact brings
        // no second enter.
        b->transform.localPosition = {0.7f, 0.1f, 0};  // still overlapping, moved
        EXPECT_EQ(Frame(), Log{});
        b->transform.localPosition = {3, 0, 0};
        EXPECT_EQ(Frame(), c.exit);
        EXPECT_EQ(Frame(), Log{});
        // The pair is forgotten after its exit, not merely silent, so the next approach would
        // count as new.
        EXPECT_EQ(scene.physicsWorld().ContactPairCount(), 0u);
    }
}

TEST_F(PhysicsContacts, TwoCollidersOfOneBodyNeverTouch) {
    auto body = scene.CreateGameObject("Body");
    body->AddComponent<Rigidbody>();
    body->AddComponent<Listener>(&log);
    // The spheres overlap by 0.5 but both answer to the rigid body on their parent, so they do not
    // form a pair. The listener sits on that parent and would hear of one.
    for (float x : {0.0f, 0.5f}) {
        auto part = body->CreateChild("Part");
        part->transform.localPosition = {x, 0, 0};
        part->AddComponent<SphereCollider>();
    }
    EXPECT_EQ(Frame(), Log{});
}

TEST_F(PhysicsContacts, ExitComesExactlyOnceAfterLeaving) {
    // Per case: the three frames after leaving, collected (a deferred destruction ends a frame).
    struct Case {
        const char* what;
        std::function<void(GameObject& b)> leave;
        Log exit;
    } cases[] = {
        {"collider disabled",
         [](GameObject& b) { b.GetComponent<SphereCollider>()->SetEnabled(false); },
         {"A:exit:B", "B:exit:A"}},
        // B's listener heard the enter, so it hears the exit although its object is inactive.
        {"object deactivated", [](GameObject& b) { b.SetActive(false); }, {"A:exit:B", "B:exit:A"}},
        {"collider destroyed",
         [this](GameObject& b) { scene.Destroy(b.GetComponent<SphereCollider>()); },
         {"A:exit:-", "B:exit:A"}},
        {"object destroyed", [this](GameObject& b) { scene.Destroy(&b); }, {"A:exit:-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene.Clear();
        Ball("A", 0, true);
        GameObject* b = Ball("B", 0.9f, false);
        EXPECT_EQ(Frame(), (Log{"A:enter:B", "B:enter:A"}));
        // What remains decides who reports. With only the collider destroyed, B's listener lives
        // on and still hears of A, while A can no longer name B; with the whole object destroyed,
        // A alone is left to report.
        c.leave(*b);
        Log after = Frame();
        for (const auto& line : Frame()) after.push_back(line);
        for (const auto& line : Frame()) after.push_back(line);
        // Comparing all three frames together catches a missing exit, a late one and a repeated
        // one alike.
        EXPECT_EQ(after, c.exit);
    }
}

TEST_F(PhysicsContacts, TheRecordHoldsTheOtherSideItsContactsAndTheRelativeVelocity) {
    GameObject* ball = Ball("Ball", 0, true);
    ball->GetComponent<Rigidbody>()->velocity = {2, 0, 0};
    auto wall = scene.CreateGameObject("Wall");
    wall->transform.localPosition = {1.45f, 0, 0};  // its face at x 0.45: 0.05 into the ball
    wall->AddComponent<BoxCollider>()->size = {2, 2, 2};
    // Keeps copies of the records, because the checks run after the frame in which the handler was
    // called.
    std::vector<Collision> seen;
    ball->GetComponent<Listener>()->onEnter = [&](const Collision& c) { seen.push_back(c); };
    Frame();
    ASSERT_EQ(seen.size(), 1u);
    const Collision& c = seen[0];
    EXPECT_EQ(c.gameObject(), wall.get());
    // The wall has a collider but no Rigidbody, so this side of the record is null.
    EXPECT_EQ(c.rigidbody.get(), nullptr);
    // The other side's velocity minus the listener's own: 0 - 2 = -2.
    EXPECT_EQ(c.relativeVelocity, (Vector3{-2, 0, 0}));
    ASSERT_GE(c.contactCount(), 1);
    const ContactPoint& p = c.GetContact(0);
    EXPECT_NEAR(p.normal.x, -1, 1e-3f);  // from the wall towards the ball
    // Midway through the overlap, between the wall's face at 0.45 and the ball's surface at 0.5.
    // The separation is negative because the shapes interpenetrate by 0.05.
    EXPECT_NEAR(p.point.x, 0.475f, 0.01f);
    EXPECT_NEAR(p.separation, -0.05f, 0.01f);
    EXPECT_EQ(p.thisCollider.get(), ball->GetComponent<SphereCollider>());
    EXPECT_EQ(p.otherCollider.get(), wall->GetComponent<BoxCollider>());
    EXPECT_THROW(c.GetContact(c.contactCount()), std::out_of_range);
    EXPECT_THROW(c.GetContact(-1), std::out_of_range);
}

TEST_F(PhysicsContacts, HandlersMayDestroyAndRaiseWithoutStoppingTheOthers) {
    GameObject* a = Ball("A", 0, true);
    GameObject* b = Ball("B", 0.9f, false);
    Ball("C", -0.9f, false);
    // A's handler raises at B and destroys C at once: B still hears its enter, C (gone) does not.
    a->GetComponent<Listener>()->onEnter = [&](const Collision& col) {
        // The exception ends only this one call: B's own enter and A's enter for C still follow,
        // and the text lands in errors.
        if (col.gameObject() == b) throw std::runtime_error("handler failed");
        if (auto* go = col.gameObject()) go->DestroyNow();
    };
    Log first = Frame();
    EXPECT_EQ(first, (Log{"A:enter:B", "B:enter:A", "A:enter:C"}));
    EXPECT_EQ(errors, Log{"handler failed"});
    // C was destroyed in the middle of the reports, so A's exit comes one frame later and without
    // a name. The pair of A and B still touches and is the one counted below.
    EXPECT_EQ(Frame(), Log{"A:exit:-"});
    EXPECT_EQ(scene.physicsWorld().ContactPairCount(), 1u);
}

TEST_F(PhysicsContacts, NothingRunsWithoutHandlersAndALateListenerHearsWhatTouches) {
    auto a = scene.CreateGameObject("A");
    a->AddComponent<SphereCollider>();
    a->AddComponent<Rigidbody>();
    auto b = scene.CreateGameObject("B");
    b->transform.localPosition = {0.5f, 0, 0};
    b->AddComponent<SphereCollider>();
    Frame();
    EXPECT_EQ(scene.physicsWorld().ContactPairCount(), 0u);  // nobody listens: not even looked at
    // The overlap is older than the listener, but pairs are looked for only while somebody
    // listens, so the contact counts as new in the next frame. A has no listener, hence the single
    // line.
    b->AddComponent<Listener>(&log);
    EXPECT_EQ(Frame(), Log{"B:enter:A"});
    EXPECT_EQ(Frame(), Log{});
}

}  // namespace
