/*
 * Checks the sound helpers and the launch steps that settle language, resource variant and default
 * sound settings. The helper tests compare what SoundExtension answers with what lies in the
 * settings store. Playback tests move a hand-set clock and update the resource manager before the
 * sound manager, since a sound is loaded in a later frame than the call that asks for it. The
 * launch tests prepare settings and editor options, run the static init functions and look at the
 * result and the log.
 */
#include <gtest/gtest.h>

#include "BootFixture.h"
#include "boot/Procedures.h"
#include "lua/SoundExtension.h"

using namespace Vesk;
using Framework::Language;
using Framework::LogLevel;

namespace {

using SoundHelpers = Test::BootFixture;

// A group that does not exist counts as muted with volume 0, and writing to it stores nothing.
// Each of the four calls logs the warning once, hence the expected count of 4.
TEST_F(SoundHelpers, InvalidGroupNamesAreLoggedAndAnsweredSafely) {
    struct Case {
        std::string group;
        const char* warning;
    };
    const Case cases[] = {{"", "Sound group is invalid."}, {"Ambience", "Sound group 'Ambience' is invalid."}};
    for (auto& c : cases) {
        // Cleared for each case, so that the count of 4 belongs to this group name alone.
        log->Clear();
        const size_t before = settings().Count();
        EXPECT_TRUE(SoundExtension::IsMuted(c.group));
        EXPECT_EQ(SoundExtension::GetVolume(c.group), 0.0f);
        SoundExtension::Mute(c.group, true);
        SoundExtension::SetVolume(c.group, 0.5f);
        EXPECT_EQ(settings().Count(), before) << "nothing stored for '" << c.group << "'";
        EXPECT_EQ(log->Count(c.warning), 4u) << ::testing::PrintToString(log->Messages());
    }
}

TEST_F(SoundHelpers, MuteAndVolumeAreStoredUnderTheGroupKeysAndSaved) {
    // The key is "Vesk.Setting.", the group name, then "Muted" or "Volume", so Music gives
    // "Vesk.Setting.MusicMuted".
    SoundExtension::Mute("Music", true);
    SoundExtension::SetVolume("UISound", 0.5f);
    EXPECT_TRUE(SoundExtension::IsMuted("Music"));
    EXPECT_EQ(SoundExtension::GetVolume("UISound"), 0.5f);
    EXPECT_TRUE(settings().GetBool("Vesk.Setting.MusicMuted"));
    EXPECT_EQ(settings().GetFloat("Vesk.Setting.UISoundVolume"), 0.5f);
    // A fresh store reads the same values from the file.
    Framework::SettingComponent reread;
    reread.Load(settings().File());
    EXPECT_TRUE(reread.GetBool("Vesk.Setting.MusicMuted"));
    EXPECT_EQ(reread.GetFloat("Vesk.Setting.UISoundVolume"), 0.5f);
}

// Sound assets in the development copy, and frames of the resource and sound managers.
struct SoundPlay : Test::BootFixture {
    void SetUp() override {
        BootFixture::SetUp();
        for (auto* name : {"a.ogg", "b.ogg", "click.ogg", "hit.ogg"})
            tmp.Write(std::string("Product/Sounds/") + name, "x");
    }
    // Scaled and unscaled time get the same step, so n * dt seconds pass on both: Frames(5, 0.1f)
    // is half a second.
    void Frames(int n, float dt) {
        for (int i = 0; i < n; ++i) {
            Engine::Time::unscaledDeltaTime = Engine::Time::deltaTime = dt;
            ++Engine::Time::frameCount;
            Game::Resource()->Update();
            sound().Update();
        }
    }
};

TEST_F(SoundPlay, MusicIsExclusiveAndFadesOut) {
    SoundExtension::StopMusic();  // nothing remembered: nothing happens
    EXPECT_FALSE(SoundExtension::MusicSerialId());
    auto first = SoundExtension::PlayMusic("a.ogg");
    ASSERT_TRUE(first);
    // Gives the first track time to load, so that there is a playing agent for the second one to
    // fade out.
    Frames(3, 0.1f);
    ASSERT_NE(sound().FindAgent(*first), nullptr);
    // Starting another track fades the old one out, and the remembered serial id moves to the new
    // one at once.
    auto second = SoundExtension::PlayMusic("b.ogg");
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(SoundExtension::MusicSerialId(), second);
    Frames(5, 0.1f);
    // Half-way through the one-second fade the old track is still there, quieter.
    const auto* old = sound().FindAgent(*first);
    ASSERT_NE(old, nullptr);
    EXPECT_LT(old->FadeFactor(), 1.0f);
    EXPECT_GT(old->FadeFactor(), 0.0f);
    // 5 + 7 frames of 0.1 s make 1.2 s, which is past the one-second fade, so the old agent is
    // gone.
    Frames(7, 0.1f);
    EXPECT_EQ(sound().FindAgent(*first), nullptr);
    const auto* music = sound().FindAgent(*second);
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(music->SoundAssetName(), "Assets/BundleResources/Sounds/b.ogg");
    EXPECT_EQ(music->Params().Priority, 64);
    EXPECT_TRUE(music->Params().Loop);
    EXPECT_EQ(music->Params().VolumeInSoundGroup, 1.0f);
    EXPECT_EQ(music->Params().FadeInSeconds, 1.0f);
    EXPECT_EQ(music->Params().SpatialBlend, 0.0f);
    // The remembered id is dropped at once, while the agent gets another 1.2 s below to fade and
    // disappear.
    SoundExtension::StopMusic();
    EXPECT_FALSE(SoundExtension::MusicSerialId());
    Frames(12, 0.1f);
    EXPECT_EQ(sound().FindAgent(*second), nullptr);
}

TEST_F(SoundPlay, EffectsAndUISounds) {
    auto ui = SoundExtension::PlayUISfx("click.ogg", 0, 0.2f);
    auto hero = scene.CreateGameObject("Hero");
    // The arguments after the name are priority, loop, volume and the object the sound is bound
    // to; the checks below read them back from the agent.
    auto sfx = SoundExtension::PlaySfx("hit.ogg", 3, true, 0.4f, hero.get());
    ASSERT_TRUE(ui && sfx);
    EXPECT_TRUE(SoundExtension::IsLoadingSound(*sfx));  // the resource manager delivers in a later frame
    Frames(2, 0.02f);
    EXPECT_FALSE(SoundExtension::IsLoadingSound(*sfx));
    const auto* u = sound().FindAgent(*ui);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->Params().VolumeInSoundGroup, 1.0f);
    EXPECT_FALSE(u->Params().Loop);
    const auto* s = sound().FindAgent(*sfx);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Params().Priority, 3);
    EXPECT_TRUE(s->Params().Loop);
    EXPECT_EQ(s->Params().VolumeInSoundGroup, 0.4f);
    EXPECT_EQ(s->Params().SpatialBlend, 0.0f);
    EXPECT_EQ(s->BindingEntity(), hero.get());
    // The first stop finds the sound and returns true; the second returns false because the id no
    // longer plays.
    EXPECT_TRUE(SoundExtension::StopSfx(*sfx));
    EXPECT_FALSE(SoundExtension::StopSfx(*sfx));
    EXPECT_EQ(SoundExtension::GetSoundGroup(), sound().GetSoundGroup("Sound"));
}

// One row of the launch table. stored and storedAfter are the language setting before and after
// the launch steps, and nullopt means that the key does not exist.
struct LanguageCase {
    const char* name;
    Language current;
    std::optional<std::string> stored;
    bool editorMode;
    Language editorLanguage;
    Language expected;
    std::optional<std::string> storedAfter;
    const char* variant;  // "" when the variant is not touched
};

// A supported saved language wins over the current one. Text that does not parse falls back to the
// current language, and an unsupported outcome becomes English and is saved. So "Klingon" stays in
// the settings when the current language is ChineseSimplified, but is overwritten with "English"
// when it is German.
const LanguageCase kLanguageCases[] = {
    {"FrenchBecomesEnglishAndIsSaved", Language::French, std::nullopt, false, Language::Unspecified, Language::English,
     "English", "en-us"},
    {"SavedKoreanIsKept", Language::English, "Korean", false, Language::Unspecified, Language::Korean, "Korean",
     "ko-kr"},
    {"SavedNumberIsALanguage", Language::English, "9", false, Language::Unspecified, Language::ChineseTraditional, "9",
     "zh-tw"},
    {"UnparsableTextKeepsASupportedCurrent", Language::ChineseSimplified, "Klingon", false, Language::Unspecified,
     Language::ChineseSimplified, "Klingon", "zh-cn"},
    {"UnparsableTextWithUnsupportedCurrent", Language::German, "Klingon", false, Language::Unspecified,
     Language::English, "English", "en-us"},
    {"SavedUnsupportedLanguageIsReplaced", Language::English, "Japanese", false, Language::Unspecified,
     Language::English, "English", "en-us"},
    {"EditorLanguageSetTouchesNothing", Language::French, std::nullopt, true, Language::German, Language::French,
     std::nullopt, ""},
    {"EditorModeWithoutEditorLanguage", Language::French, std::nullopt, true, Language::Unspecified, Language::English,
     "English", ""},
};

class LaunchLanguage : public Test::BootFixture, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LaunchLanguage, IsSettled) {
    const auto& c = GetParam();
    localization().SetLanguage(c.current);
    Game::Base()->EditorResourceMode = c.editorMode;
    Game::Base()->EditorLanguage = c.editorLanguage;
    // A marker value: if it survives, InitCurrentVariant wrote nothing, as the editor-mode rows
    // expect.
    Game::Resource()->SetCurrentVariant("untouched");
    if (c.stored) settings().SetString("Vesk.Setting.Language", *c.stored);
    // The language has to be settled first, because the variant is derived from it: Korean leads
    // to "ko-kr".
    ProcedureLaunch::InitLanguageSettings();
    ProcedureLaunch::InitCurrentVariant();
    EXPECT_EQ(localization().GetLanguage(), c.expected);
    EXPECT_EQ(settings().HasSetting("Vesk.Setting.Language"), c.storedAfter.has_value());
    if (c.storedAfter) {
        EXPECT_EQ(settings().GetString("Vesk.Setting.Language"), *c.storedAfter);
    }
    // *c.variant is the first character, so an empty string selects the marker.
    EXPECT_EQ(Game::Resource()->CurrentVariant(), *c.variant ? c.variant : "untouched");
    const bool logged = log->Contains(LogLevel::Info, "Init language settings complete, current language is '" +
                                                          std::string(Framework::ToString(c.expected)) + "'.");
    // The line is missing just when editor mode and an editor language are both set; editor mode
    // alone still settles the language and logs it.
    EXPECT_EQ(logged, !(c.editorMode && c.editorLanguage != Language::Unspecified));
    EXPECT_EQ(log->Contains("Init current variant complete."), *c.variant != 0);
}

// The row's name becomes part of the test name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LaunchLanguage, ::testing::ValuesIn(kLanguageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundHelpers, FirstLaunchAppliesDefaultSoundSettings) {
    // With nothing saved, launch has to write a muted flag and a volume for all three groups, not
    // just answer with defaults.
    ProcedureLaunch::InitSoundSettings();
    EXPECT_FALSE(SoundExtension::IsMuted("Music"));
    EXPECT_EQ(SoundExtension::GetVolume("Music"), 0.3f);
    EXPECT_EQ(SoundExtension::GetVolume("Sound"), 1.0f);
    EXPECT_EQ(SoundExtension::GetVolume("UISound"), 1.0f);
    for (auto* key : {"Vesk.Setting.MusicMuted", "Vesk.Setting.MusicVolume", "Vesk.Setting.SoundMuted",
                      "Vesk.Setting.SoundVolume", "Vesk.Setting.UISoundMuted", "Vesk.Setting.UISoundVolume"})
        EXPECT_TRUE(settings().HasSetting(key)) << key;
    EXPECT_TRUE(log->Contains(LogLevel::Info, "Init sound settings complete."));
    // Saved values win over the defaults on the next launch.
    SoundExtension::Mute("Sound", true);
    SoundExtension::SetVolume("Music", 0.8f);
    // The second run must keep the saved 0.8 for Music and not put back the default 0.3.
    ProcedureLaunch::InitSoundSettings();
    EXPECT_TRUE(SoundExtension::IsMuted("Sound"));
    EXPECT_EQ(SoundExtension::GetVolume("Music"), 0.8f);
}

}  // namespace
