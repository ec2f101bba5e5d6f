/*
 * Plays music, effects and UI sounds through the manager from Game::Sound(), and applies group
 * mute flags and volumes to the live group before writing them to the settings. The manager is
 * looked up for each use and may be null, so the only state kept here is the serial id of the
 * current music. PlayMusic sets that id and StopMusic clears it; callers must keep the ids of
 * other sounds if they want to stop them later.
 */
#include "lua/SoundExtension.h"

#include "boot/Constant.h"
#include "boot/Game.h"
#include "framework/Log.h"
#include "framework/SettingComponent.h"
#include "lua/AssetUtility.h"

namespace Vesk {

namespace {
// The pattern is known only at run time, hence fmt::runtime: a malformed one throws
// fmt::format_error here instead of failing the build. A pattern "X.{0}" with the group "Music"
// gives "X.Music".
std::string GroupKey(std::string_view pattern, const std::string& group) {
    return fmt::format(fmt::runtime(pattern), group);
}
}  // namespace

std::optional<int> SoundExtension::PlayMusic(const std::string& music, const std::any& userData) {
    // Runs before the manager check, so a start that fails leaves no id of the earlier music
    // behind.
    StopMusic();
    auto* sound = Game::Sound();
    if (!sound) return std::nullopt;
    Framework::PlaySoundParams p;
    p.Priority = 64;
    p.Loop = true;
    p.VolumeInSoundGroup = 1.0f;
    p.FadeInSeconds = FadeVolumeDuration;
    p.SpatialBlend = 0.0f;
    s_MusicSerialId = sound->PlaySound(AssetUtility::GetMusicAsset(music), "Music", p.Priority, &p,
                                       static_cast<Engine::GameObject*>(nullptr), userData);
    return s_MusicSerialId;
}

void SoundExtension::StopMusic() {
    if (!s_MusicSerialId) return;
    if (auto* sound = Game::Sound()) sound->StopSound(*s_MusicSerialId, FadeVolumeDuration);
    // Cleared even when there was no manager to stop the sound, so a second call returns at once.
    s_MusicSerialId.reset();
}

std::optional<int> SoundExtension::PlaySfx(const std::string& sfx, int priority, bool loop, float volume,
                                           Engine::GameObject* bindingEntity, const std::any& userData) {
    auto* sound = Game::Sound();
    if (!sound) return std::nullopt;
    Framework::PlaySoundParams p;
    p.Priority = priority;
    p.Loop = loop;
    p.VolumeInSoundGroup = volume;
    p.SpatialBlend = 0.0f;
    // A destroyed entity is dropped and the sound plays unbound.
    if (bindingEntity && bindingEntity->IsDestroyed()) bindingEntity = nullptr;
    return sound->PlaySound(AssetUtility::GetMusicAsset(sfx), "Sound", priority, &p, bindingEntity, userData);
}

std::optional<int> SoundExtension::PlayUISfx(const std::string& uiSfx, int priority, float /*volume*/,
                                             const std::any& userData) {
    auto* sound = Game::Sound();
    if (!sound) return std::nullopt;
    Framework::PlaySoundParams p;
    p.Priority = priority;
    p.Loop = false;
    // UI sounds always play at full in-group volume; the group's volume is the player's choice.
    p.VolumeInSoundGroup = 1.0f;
    p.SpatialBlend = 0.0f;
    return sound->PlaySound(AssetUtility::GetMusicAsset(uiSfx), "UISound", priority, &p,
                            static_cast<Engine::GameObject*>(nullptr), userData);
}

bool SoundExtension::IsLoadingSound(int serialid) {
    auto* sound = Game::Sound();
    return sound && sound->IsLoadingSound(serialid);
}

// Passes no fade time and leaves the recorded music id alone, so music has to be stopped through
// StopMusic.
bool SoundExtension::StopSfx(int serialid) {
    auto* sound = Game::Sound();
    return sound && sound->StopSound(serialid);
}

Framework::SoundGroup* SoundExtension::GetSoundGroup() {
    auto* sound = Game::Sound();
    return sound ? sound->GetSoundGroup("Sound") : nullptr;
}

// Null means an empty name, an unknown group or no sound manager; each case logs a warning, so
// callers only test the pointer.
Framework::SoundGroup* SoundExtension::ValidGroup(const std::string& name) {
    if (name.empty()) {
        Framework::Log::Warning("Sound group is invalid.");
        return nullptr;
    }
    auto* sound = Game::Sound();
    auto* group = sound ? sound->GetSoundGroup(name) : nullptr;
    if (!group) Framework::Log::Warning("Sound group '{0}' is invalid.", name);
    return group;
}

// A group that cannot be found reads as silent: muted here, volume 0 in GetVolume.
bool SoundExtension::IsMuted(const std::string& soundGroupName) {
    auto* g = ValidGroup(soundGroupName);
    return g ? g->Mute() : true;
}

void SoundExtension::Mute(const std::string& soundGroupName, bool mute) {
    auto* g = ValidGroup(soundGroupName);
    if (!g) return;
    g->SetMute(mute);
    // Without a settings store the change still holds on the live group but is not saved.
    if (auto* settings = Game::Setting()) {
        settings->SetBool(GroupKey(Constant::Setting::SoundGroupMuted, soundGroupName), mute);
        settings->Save();
    }
}

float SoundExtension::GetVolume(const std::string& soundGroupName) {
    auto* g = ValidGroup(soundGroupName);
    return g ? g->Volume() : 0.0f;
}

void SoundExtension::SetVolume(const std::string& soundGroupName, float volume) {
    auto* g = ValidGroup(soundGroupName);
    if (!g) return;
    g->SetVolume(volume);
    if (auto* settings = Game::Setting()) {
        // Stores the argument itself, not a value read back from the group.
        settings->SetFloat(GroupKey(Constant::Setting::SoundGroupVolume, soundGroupName), volume);
        settings->Save();
    }
}

}  // namespace Vesk
