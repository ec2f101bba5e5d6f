#pragma once
#include <any>
#include <optional>
#include <string>

#include "framework/SoundComponent.h"

namespace Vesk {

// Music (one track at a time, cross-faded), effects and UI sounds on the framework's sound
// manager, and the mute flags and volumes of sound groups, saved in the settings store.
class SoundExtension {
public:
    static constexpr float FadeVolumeDuration = 1.0f;

    static std::optional<int> PlayMusic(const std::string& music, const std::any& userData = {});
    static void StopMusic();
    static std::optional<int> PlaySfx(const std::string& sfx, int priority, bool loop, float volume,
                                      Engine::GameObject* bindingEntity, const std::any& userData = {});
    static std::optional<int> PlayUISfx(const std::string& uiSfx, int priority, float volume,
                                        const std::any& userData = {});
    static bool IsLoadingSound(int serialid);
    static bool StopSfx(int serialid);
    static Framework::SoundGroup* GetSoundGroup();
    static bool IsMuted(const std::string& soundGroupName);
    static void Mute(const std::string& soundGroupName, bool mute);
    static float GetVolume(const std::string& soundGroupName);
    static void SetVolume(const std::string& soundGroupName, float volume);

    // The serial id of the music that is playing (tests, Lua).
    static std::optional<int> MusicSerialId() { return s_MusicSerialId; }
    // Forgets the music (a new scene: the old sound manager is gone).
    static void Reset() { s_MusicSerialId.reset(); }

private:
    static Framework::SoundGroup* ValidGroup(const std::string& name);
    static inline std::optional<int> s_MusicSerialId;
};

}  // namespace Vesk
