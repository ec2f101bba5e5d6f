/*
 * Parses one JSON particle template and checks what its instances hold: settings, awake state, and
 * a material shared until an instance asks for its own. Malformed fields must be refused during
 * parsing, with an error that says where they are. The same template then drives a parent and a
 * child system through play, pause and stop, where simulated time decides when emission and
 * playback end.
 */
#include <gtest/gtest.h>

#include "engine/GameObject.h"
#include "engine/ParticleSystem.h"
#include "engine/Template.h"

namespace Vesk::Test {
namespace {

using Engine::ParticleSystem;
using Engine::ParticleSystemRenderer;

// The root draws its delay from 0.5 to 1, so the playback test picks times that hold for either
// end. The child gives no loop value and so shows the default.
const char* kTemplate = R"({"name": "fx", "components": [
    {"type": "ParticleSystem", "loop": false, "duration": 1, "startDelay": [0.5, 1], "startLifetime": 2, "emission": true},
    {"type": "ParticleSystemRenderer", "sortingOrder": 3, "material": {"name": "Additive", "renderQueue": 3100}}],
  "children": [{"name": "sparks", "active": false, "components": [{"type": "ParticleSystem", "playOnAwake": false}]}]})";

TEST(ParticleTemplate, ReadsSettingsAndSharesTheMaterial) {
    auto t = Engine::Template::Parse(kTemplate, "fx.json");
    auto a = t->Instantiate(nullptr);
    auto b = t->Instantiate(nullptr);
    auto* ps = a->GetComponent<ParticleSystem>();
    ASSERT_NE(ps, nullptr);
    EXPECT_FALSE(ps->main.loop);
    EXPECT_EQ(ps->main.startDelay, (Engine::MinMaxCurve{0.5f, 1.0f}));
    // Takes the top of the delay range: 1 + 2 = 3.
    EXPECT_FLOAT_EQ(ps->MaxStartDelayPlusLifetime(), 3.0f);
    EXPECT_TRUE(ps->isPlaying());  // plays on awake
    EXPECT_FALSE(a->Find("sparks")->GetComponent<ParticleSystem>()->isPlaying());
    auto* ra = a->GetComponent<ParticleSystemRenderer>();
    auto* rb = b->GetComponent<ParticleSystemRenderer>();
    EXPECT_EQ(ra->sortingOrder, 3);
    ASSERT_NE(ra->sharedMaterial, nullptr);
    // Compares pointers: both instances must refer to one material object, not to equal copies.
    EXPECT_EQ(ra->sharedMaterial, rb->sharedMaterial);
    EXPECT_EQ(ra->sharedMaterial->renderQueue, 3100);
    // An instance's own material is a copy; the shared one is untouched.
    ra->material()->renderQueue = 4000;
    EXPECT_EQ(rb->sharedMaterial->renderQueue, 3100);
    // Asking for the own material also points the instance's sharedMaterial at the copy.
    EXPECT_NE(ra->sharedMaterial, rb->sharedMaterial);
}

TEST(ParticleTemplate, BadFieldsAreTemplateErrors) {
    struct Case {
        const char* fields;
        const char* path;
    } cases[] = {
        {R"("startLifetime": "long")", "startLifetime"},
        {R"("startLifetime": [3, 1])", "startLifetime"},
        {R"("startDelay": -1)", "startDelay"},
        {R"("startDelay": [1, 2, 3])", "startDelay"},
        {R"("duration": -2)", "duration"},
        {R"("loops": true)", "loops"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.fields);
        // The fields are spliced in after a valid type, so the field under test is what makes the
        // parse fail.
        std::string json =
            std::string(R"({"name": "fx", "components": [{"type": "ParticleSystem", )") + c.fields + "}]}";
        try {
            Engine::Template::Parse(json, "fx.json");
            ADD_FAILURE() << "accepted";
        } catch (const Engine::TemplateError& e) {
            EXPECT_NE(e.jsonPath().find(c.path), std::string::npos) << e.what();
        }
    }
}

TEST(ParticleSystem, PlayPauseStopWithChildren) {
    auto t = Engine::Template::Parse(kTemplate, "fx.json");
    auto go = t->Instantiate(nullptr);
    auto* root = go->GetComponent<ParticleSystem>();
    auto* child = go->Find("sparks")->GetComponent<ParticleSystem>();
    root->Play();
    EXPECT_TRUE(child->isPlaying());  // inactive children too
    root->Pause(false);
    EXPECT_TRUE(root->isPaused());
    EXPECT_TRUE(child->isPlaying());
    root->Simulate(10);
    EXPECT_FLOAT_EQ(root->time(), 0.0f);  // paused: the clock stands
    root->Play(false);
    // The clock reaches 1. Emission ends at delay + duration, between 1.5 and 2, so it is still on
    // whatever delay was drawn.
    root->Simulate(1.0f);
    EXPECT_TRUE(root->isEmitting());
    root->Simulate(1.0f);  // past delay + duration: no more emission, particles still alive
    EXPECT_FALSE(root->isEmitting());
    EXPECT_TRUE(root->isPlaying());
    // The clock reaches 4: a particle born at the latest moment, 2, has lived its 2 seconds.
    root->Simulate(2.0f);  // the last particle died: a one-shot stops by itself
    EXPECT_TRUE(root->isStopped());
    child->Simulate(100);
    EXPECT_TRUE(child->isPlaying());  // loops by default
    // Stop takes the children along by default and rewinds their clocks, here from the 100
    // simulated above.
    root->Stop();
    EXPECT_TRUE(child->isStopped());
    EXPECT_FLOAT_EQ(child->time(), 0.0f);
}

}  // namespace
}  // namespace Vesk::Test
