// The launch procedure's settings reach the disk in one write of the real settings store, done
// before the launch goes on; a launch that changes nothing writes nothing, at launch or shutdown.
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>

#include "boot/BootFixture.h"
#include "engine/Player.h"

namespace Vesk {
namespace {

const char* const kSoundKeys[] = {"Vesk.Setting.MusicMuted",   "Vesk.Setting.MusicVolume",
                                  "Vesk.Setting.SoundMuted",   "Vesk.Setting.SoundVolume",
                                  "Vesk.Setting.UISoundMuted", "Vesk.Setting.UISoundVolume"};

std::string ReadText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class LaunchSettings : public Test::BootFixture {
protected:
    // Stores `json` as the settings file of a previous run and reads it in again.
    void SavedBefore(const std::string& json) {
        std::ofstream(settings().File(), std::ios::binary) << json;
        settings().Load(settings().File());
    }
    // Runs the first frame: the framework enters the launch procedure.
    void EnterLaunch() {
        player = std::make_unique<Engine::Player>(scene);
        player->Step(0.02f);
        ASSERT_TRUE(log->Contains("Init sound settings complete."));
    }
    void TearDown() override {
        if (player) player->Quit();
        player.reset();
        BootFixture::TearDown();
    }
    std::unique_ptr<Engine::Player> player;
};

TEST_F(LaunchSettings, FirstLaunchWritesAllSixValuesInOneWrite) {
    const size_t before = settings().WriteCount();
    EnterLaunch();
    EXPECT_EQ(settings().WriteCount(), before + 1);
    // What a crash right after the launch would leave on disk.
    Framework::SettingComponent onDisk;
    onDisk.Load(settings().File());
    for (auto* key : kSoundKeys) EXPECT_TRUE(onDisk.HasSetting(key)) << key;
    EXPECT_FLOAT_EQ(onDisk.GetFloat("Vesk.Setting.MusicVolume"), 0.3f);
}

TEST_F(LaunchSettings, ChangedLanguageAndSoundValuesShareTheWrite) {
    SavedBefore(R"({"Vesk.Setting.Language": "Japanese", "Vesk.Setting.SoundMuted": true})");
    const size_t before = settings().WriteCount();
    EnterLaunch();
    EXPECT_EQ(settings().WriteCount(), before + 1);
    Framework::SettingComponent onDisk;
    onDisk.Load(settings().File());
    EXPECT_EQ(onDisk.GetString("Vesk.Setting.Language"), "English");
    EXPECT_TRUE(onDisk.GetBool("Vesk.Setting.SoundMuted"));
    for (auto* key : kSoundKeys) EXPECT_TRUE(onDisk.HasSetting(key)) << key;
}

TEST_F(LaunchSettings, UnchangedSettingsAreNotRewritten) {
    const std::string saved = R"({"Vesk.Setting.MusicMuted": false, "Vesk.Setting.MusicVolume": 0.30000001192092896,)"
                              R"( "Vesk.Setting.SoundMuted": false, "Vesk.Setting.SoundVolume": 1.0,)"
                              R"( "Vesk.Setting.UISoundMuted": true, "Vesk.Setting.UISoundVolume": 0.5})";
    SavedBefore(saved);
    const auto file = settings().File();
    const size_t before = settings().WriteCount();
    EnterLaunch();
    EXPECT_EQ(settings().WriteCount(), before);
    EXPECT_TRUE(SoundExtension::IsMuted("UISound"));
    player->Quit();
    player.reset();
    scene.Clear();  // shutdown: the store is destroyed with nothing to save
    EXPECT_EQ(ReadText(file), saved);
}

// Saves asked for inside a batch wait for its end; nested batches write once, at the outermost
// end, and only when a value changed.
TEST_F(LaunchSettings, BatchesDeferSavesToTheOutermostEnd) {
    auto& s = settings();
    const size_t before = s.WriteCount();
    {
        Framework::SettingComponent::Batch outer(&s);
        {
            Framework::SettingComponent::Batch inner(&s);
            s.SetInt("a", 1);
            EXPECT_TRUE(s.Save());
            EXPECT_TRUE(inner.End());
        }
        s.SetInt("b", 2);
        s.Save();
        EXPECT_EQ(s.WriteCount(), before);
        EXPECT_FALSE(std::filesystem::exists(s.File()));
    }
    EXPECT_EQ(s.WriteCount(), before + 1);
    {
        Framework::SettingComponent::Batch same(&s);
        s.SetInt("a", 1);  // the value it already has
        s.Save();
    }
    {
        Framework::SettingComponent::Batch noSave(&s);
        s.SetInt("c", 3);  // changed, but nobody asked for a save
    }
    EXPECT_EQ(s.WriteCount(), before + 1);
    EXPECT_TRUE(s.Save());  // outside a batch a save always writes
    EXPECT_EQ(s.WriteCount(), before + 2);
    Framework::SettingComponent onDisk;
    onDisk.Load(s.File());
    EXPECT_EQ(onDisk.GetInt("b"), 2);
    EXPECT_EQ(onDisk.GetInt("c"), 3);
}

}  // namespace
}  // namespace Vesk
