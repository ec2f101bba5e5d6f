/*
 * Checks sound playback by stepping a real player over a scene that holds an event component and a
 * sound component. PlaySound hands back a serial number straight away, and the tests use that
 * number to find the voice, stop it, pause it or match it to an event. The outcome comes later, so
 * a test calls Steps to let loading finish and events arrive before it looks at agents, failures
 * or successes. Time moves by the dt given to Steps, so fades and sound lengths can be worked out
 * as plain sums.
 */
#include <gtest/gtest.h>

#include "engine/Player.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "framework/CaptureLogSink.h"
#include "framework/EventComponent.h"
#include "framework/ResourceComponent.h"
#include "framework/SoundComponent.h"
#include "support/Support.h"

using namespace Vesk;
using namespace Vesk::Framework;

namespace {

struct SoundFixture : ::testing::Test {
    void SetUp() override {
        Engine::Time::Reset();
        auto game = scene.CreateGameObject("Game");
        events = game->AddComponent<EventComponent>();
        sound = game->AddComponent<SoundComponent>();
        sound->AddDefaultSoundGroups();
        sound->DefaultSoundLength = 3.0f;
        events->Subscribe(PlaySoundFailureEventArgs::EventId(), EventHandler([this](const Sender&, GameEventArgs& e) {
                              // The cast relies on the subscription above: this handler is
                              // registered under the id of that same event type, so the two must
                              // be changed together.
                              auto& f = static_cast<PlaySoundFailureEventArgs&>(e);
                              failures.push_back({f.SerialId, f.ErrorCode, f.SoundGroupName});
                          }));
        events->Subscribe(PlaySoundSuccessEventArgs::EventId(), EventHandler([this](const Sender&, GameEventArgs& e) {
                              successes.push_back(static_cast<PlaySoundSuccessEventArgs&>(e).SerialId);
                          }));
    }
    // With the default dt, ten steps make one second of game time; no real time has to pass.
    void Steps(int n, float dt = 0.1f) {
        for (int i = 0; i < n; ++i) player.Step(dt);
    }
    struct Failure {
        int serial;
        PlaySoundErrorCode code;
        std::string group;
    };
    ScopedLogCapture log;
    Engine::Scene scene;
    // The player is built from the scene, so the scene must stay declared above it: members are
    // constructed in declaration order and destroyed in reverse.
    Engine::Player player{scene};
    EventComponent* events = nullptr;
    SoundComponent* sound = nullptr;
    std::vector<Failure> failures;
    std::vector<int> successes;
};

TEST_F(SoundFixture, GroupValidationAndEvents) {
    // A group without agents is accepted here; the problem shows only when something is played in
    // it.
    sound->AddSoundGroup({"Empty", 0});
    EXPECT_FALSE(sound->AddSoundGroup({"Music", 1})) << "names are unique";
    EXPECT_FALSE(sound->AddSoundGroup({"", 1}));
    // Three default groups plus "Empty" make four, so neither refused call left a group behind.
    EXPECT_EQ(sound->SoundGroupCount(), 4u);
    int a = sound->PlaySound("a.ogg", "Nope");
    int b = sound->PlaySound("b.ogg", "Empty");
    int c = sound->PlaySound("c.ogg", "Sound");
    // Refused sounds use up a serial number too, which is how their failure events can be told
    // apart.
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_TRUE(sound->IsLoadingSound(c));
    EXPECT_FALSE(sound->IsLoadingSound(a));
    Steps(2);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].serial, a);
    EXPECT_EQ(failures[0].code, PlaySoundErrorCode::SoundGroupNotExist);
    EXPECT_EQ(failures[0].group, "Nope");
    EXPECT_EQ(failures[1].code, PlaySoundErrorCode::SoundGroupHasNoAgent);
    EXPECT_EQ(successes, std::vector<int>{c});
    EXPECT_FALSE(sound->IsLoadingSound(c));
    EXPECT_NE(sound->FindAgent(c), nullptr);
    EXPECT_TRUE(log->Contains(LogLevel::Warning, "Sound group 'Nope' is not exist."));
}

TEST_F(SoundFixture, MuteAndVolumeShapeTheOutput) {
    PlaySoundParams p;
    p.VolumeInSoundGroup = 0.5f;
    // Looping keeps the voice alive however many steps are made, so its length plays no part in
    // the result.
    p.Loop = true;
    int id = sound->PlaySound("m.ogg", "Music", 64, &p);
    Steps(1);
    auto* agent = sound->FindAgent(id);
    ASSERT_NE(agent, nullptr);
    auto* music = sound->GetSoundGroup("Music");
    struct Case {
        bool mute;
        float volume;
        float expected;
    } cases[] = {
        {false, 1.0f, 0.5f}, {false, 0.3f, 0.15f}, {true, 1.0f, 0.0f}, {false, 2.0f, 0.5f}, {false, -1.0f, 0.0f}};
    // The cases run one after another on the same group, so each sets both values. The output is
    // the sound's own 0.5 times the group volume held to 0..1: 0.3 gives 0.15, 2.0 counts as 1 and
    // gives 0.5, -1 counts as 0. Going from the muted third case to the fourth also shows that
    // unmuting brings the sound back.
    for (auto& c : cases) {
        music->SetMute(c.mute);
        music->SetVolume(c.volume);
        EXPECT_FLOAT_EQ(agent->Volume(), c.expected) << c.mute << " " << c.volume;
    }
    EXPECT_FLOAT_EQ(sound->GetSoundGroup("Sound")->Volume(), 1.0f) << "groups are independent";
}

TEST_F(SoundFixture, FadeInRampsAndFadeOutStops) {
    PlaySoundParams p;
    p.FadeInSeconds = 1.0f;
    p.Loop = true;
    int id = sound->PlaySound("m.ogg", "Music", 64, &p);
    Steps(1);  // loaded
    auto* a = sound->FindAgent(id);
    ASSERT_NE(a, nullptr);
    // The step that finished loading does not count towards the fade, so the ramp below starts
    // from exactly 0.
    EXPECT_FLOAT_EQ(a->Volume(), 0.0f);
    std::vector<float> ramp;
    // Steps of 0.25 s through a 1 s fade give 0.25, 0.5, 0.75 and 1.0; the fifth goes past the end
    // and must stay at 1.0.
    for (int i = 0; i < 5; ++i) {
        Steps(1, 0.25f);
        ramp.push_back(a->Volume());
    }
    ASSERT_EQ(ramp.size(), 5u);
    EXPECT_NEAR(ramp[0], 0.25f, 1e-5);
    EXPECT_NEAR(ramp[1], 0.5f, 1e-5);
    EXPECT_NEAR(ramp[3], 1.0f, 1e-5);
    EXPECT_NEAR(ramp[4], 1.0f, 1e-5) << "the ramp stops at full volume";

    EXPECT_TRUE(sound->StopSound(id, 1.0f));
    EXPECT_FALSE(sound->PauseSound(id, 0.5f)) << "a stopping sound cannot be paused back to life";
    Steps(1, 0.5f);
    EXPECT_NEAR(a->Volume(), 0.5f, 1e-5);
    EXPECT_EQ(a->SerialId(), id) << "still fading out";
    // The second half second completes the 1 s fade-out, and from then on the serial number finds
    // no agent, so stopping it again reports false.
    Steps(1, 0.5f);
    EXPECT_EQ(sound->FindAgent(id), nullptr) << "the voice is free after the fade-out";
    EXPECT_FALSE(sound->StopSound(id));
}

TEST_F(SoundFixture, LoopsAndEndsByLength) {
    sound->SetSoundLength("short.wav", 0.5f);
    PlaySoundParams loop;
    loop.Loop = true;
    int once = sound->PlaySound("short.wav", "Sound");
    int looping = sound->PlaySound("short.wav", "Sound", 0, &loop);
    int unknown = sound->PlaySound("other.wav", "Sound");
    Steps(1);
    EXPECT_FLOAT_EQ(sound->FindAgent(once)->Length(), 0.5f);
    EXPECT_FLOAT_EQ(sound->FindAgent(unknown)->Length(), 3.0f) << "unknown lengths take the default";
    // Five steps of 0.1 s use up the 0.5 s length: the plain sound ends, while the looping one
    // wraps its time back below 0.5.
    Steps(5);
    EXPECT_EQ(sound->FindAgent(once), nullptr);
    ASSERT_NE(sound->FindAgent(looping), nullptr);
    EXPECT_LT(sound->FindAgent(looping)->Time(), 0.5f);
    // Together with the five steps before, this makes 3.1 s, just past the 3 s default length of
    // the unknown sound.
    Steps(26);
    EXPECT_EQ(sound->FindAgent(unknown), nullptr);
    EXPECT_NE(sound->FindAgent(looping), nullptr);
    sound->StopAllLoadedSounds();
    EXPECT_EQ(sound->FindAgent(looping), nullptr);
}

TEST_F(SoundFixture, PriorityDecidesWhoGetsAFullGroup) {
    // Two agents, both taken by the first two sounds, so each later request has to displace a
    // voice or fail.
    sound->AddSoundGroup({"Two", 2, true});
    int low = sound->PlaySound("a", "Two", 1);
    int mid = sound->PlaySound("b", "Two", 5);
    Steps(1);
    int same = sound->PlaySound("c", "Two", 1);   // same priority, group avoids replacement
    int high = sound->PlaySound("d", "Two", 10);  // takes the lowest
    Steps(2);
    EXPECT_EQ(sound->FindAgent(low), nullptr);
    EXPECT_NE(sound->FindAgent(mid), nullptr);
    EXPECT_NE(sound->FindAgent(high), nullptr);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].serial, same);
    EXPECT_EQ(failures[0].code, PlaySoundErrorCode::IgnoredDueToLowPriority);
}

TEST_F(SoundFixture, StopWhileLoadingPauseResumeAndBinding) {
    int id = sound->PlaySound("a", "Sound");
    // Nothing has been stepped yet, so the sound is still loading and the stop has to cancel a
    // start that is pending.
    EXPECT_TRUE(sound->StopSound(id));
    EXPECT_FALSE(sound->IsLoadingSound(id));
    Steps(2);
    EXPECT_EQ(sound->FindAgent(id), nullptr) << "a sound stopped while loading never starts";
    EXPECT_TRUE(successes.empty());

    int p = sound->PlaySound("p", "Sound");
    Steps(1);
    EXPECT_TRUE(sound->PauseSound(p));
    float t = sound->FindAgent(p)->Time();
    Steps(3);
    EXPECT_FLOAT_EQ(sound->FindAgent(p)->Time(), t) << "paused sounds do not advance";
    EXPECT_TRUE(sound->ResumeSound(p, 0.2f));
    Steps(1);
    EXPECT_GT(sound->FindAgent(p)->Time(), t);
    // One step of 0.1 s into a 0.2 s fade-in puts the factor at half.
    EXPECT_NEAR(sound->FindAgent(p)->FadeFactor(), 0.5f, 1e-5);

    auto entity = scene.CreateGameObject("Monster");
    entity->transform.localPosition = {1, 2, 3};
    int bound = sound->PlaySound("roar", "Sound", 0, nullptr, entity.get());
    int placed = sound->PlaySound("boom", "Sound", 0, nullptr, Engine::Vector3{7, 0, 0});
    Steps(1);
    EXPECT_EQ(sound->FindAgent(bound)->WorldPosition(), (Engine::Vector3{1, 2, 3}));
    EXPECT_EQ(sound->FindAgent(placed)->WorldPosition(), (Engine::Vector3{7, 0, 0}));
    entity->transform.localPosition = {4, 0, 0};
    Steps(1);
    EXPECT_EQ(sound->FindAgent(bound)->WorldPosition(), (Engine::Vector3{4, 0, 0})) << "the voice follows its entity";
    // Only about 0.4 s has been played by the end of the next steps, far below the 3 s default
    // length, so the bound voice ends because of its entity and not because it ran out. The voice
    // placed at a fixed point is the control.
    scene.Destroy(entity.get());
    Steps(2);
    EXPECT_EQ(sound->FindAgent(bound), nullptr) << "the voice stops with its entity";
    EXPECT_NE(sound->FindAgent(placed), nullptr);
}

TEST_F(SoundFixture, LoadsThroughResourceManager) {
    Vesk::Test::TempDir dir;
    // A 1-second mono 16-bit 8 kHz WAV: byte rate 16000, data 16000 bytes.
    std::string wav = "RIFF";
    // WAV numbers are little-endian, so the low byte goes first: 16000 is 0x3E80 and becomes 80 3E
    // 00 00.
    auto u32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto u16 = [](std::string& s, uint16_t v) {
        for (int i = 0; i < 2; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    };
    // The RIFF size leaves out its own first 8 bytes: a 44-byte header less 8 is 36, plus the
    // samples.
    u32(wav, 36 + 16000);
    wav += "WAVEfmt ";
    u32(wav, 16);
    u16(wav, 1);
    u16(wav, 1);
    u32(wav, 8000);
    u32(wav, 16000);
    u16(wav, 2);
    u16(wav, 16);
    wav += "data";
    u32(wav, 16000);
    wav += std::string(16000, '\0');
    dir.Write("Product/Sounds/hit.wav", wav);
    EXPECT_FLOAT_EQ(SoundComponent::WavLength(std::span(reinterpret_cast<const uint8_t*>(wav.data()), wav.size())),
                    1.0f);
    auto* res = scene.CreateGameObject("Res")->AddComponent<ResourceComponent>();
    res->EditorResourceMode = true;
    // The asset prefix "Assets/BundleResources" is looked up under this folder, so
    // "Sounds/hit.wav" is the file written above.
    res->EditorProductPath = dir / "Product";
    int ok = sound->PlaySound("Assets/BundleResources/Sounds/hit.wav", "Sound");
    int missing = sound->PlaySound("Assets/BundleResources/Sounds/none.wav", "Sound");
    Steps(3);
    ASSERT_NE(sound->FindAgent(ok), nullptr);
    // The expected 1 s differs from the 3 s default, so a fallback to the default would be
    // noticed.
    EXPECT_FLOAT_EQ(sound->FindAgent(ok)->Length(), 1.0f) << "the length comes from the WAV header";
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].serial, missing);
    EXPECT_EQ(failures[0].code, PlaySoundErrorCode::LoadAssetFailure);
}

}  // namespace
