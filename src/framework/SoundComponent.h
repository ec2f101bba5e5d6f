#pragma once
#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ComponentRef.h"
#include "engine/GameObject.h"
#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// How one sound is played; every field has the framework's default.
struct PlaySoundParams {
    float Time = 0.0f;
    bool MuteInSoundGroup = false;
    bool Loop = false;
    int Priority = 0;
    float VolumeInSoundGroup = 1.0f;
    float FadeInSeconds = 0.0f;
    float Pitch = 1.0f;
    float PanStereo = 0.0f;
    float SpatialBlend = 0.0f;
    float MaxDistance = 100.0f;
    float DopplerLevel = 1.0f;
};

// A named group of sounds sharing a mute flag and a volume.
class SoundGroup {
public:
    explicit SoundGroup(std::string name) : m_Name(std::move(name)) {}
    const std::string& Name() const { return m_Name; }
    bool Mute() const { return m_Mute; }
    void SetMute(bool mute) { m_Mute = mute; }
    float Volume() const { return m_Volume; }
    // Clamped to 0..1.
    void SetVolume(float volume) { m_Volume = volume < 0 ? 0 : volume > 1 ? 1 : volume; }

private:
    std::string m_Name;
    bool m_Mute = false;
    float m_Volume = 1.0f;
};

// One sound the manager knows about. Headless: nothing is heard; the record is what the game
// (and a test) can observe.
struct SoundInfo {
    enum class State { Loading, Playing, FadingOut, Stopped };
    int SerialId = 0;
    std::string AssetName;
    std::string GroupName;
    PlaySoundParams Params;
    std::weak_ptr<Engine::GameObject> BindingEntity;
    std::any UserData;
    State CurrentState = State::Loading;
    float FadeOutSeconds = 0.0f;   // of the stop request, when fading out
    float FadeOutLeft = 0.0f;
};

// The sound manager: sound groups, and sounds played in them by serial id. A sound's asset is
// loaded through the resource manager; a missing asset is logged and the sound ends.
class SoundComponent : public FrameworkComponent {
public:
    void Update() override;
    void OnDestroy() override;

    bool HasSoundGroup(const std::string& name) const { return m_Groups.contains(name); }
    SoundGroup* GetSoundGroup(const std::string& name);
    // False when a group of that name exists.
    bool AddSoundGroup(const std::string& name);
    size_t SoundGroupCount() const { return m_Groups.size(); }

    // A new serial id (from 1), or nothing when the group does not exist (logged).
    std::optional<int> PlaySound(const std::string& assetName, const std::string& groupName, int priority,
                                 const PlaySoundParams& params, Engine::GameObject* bindingEntity = nullptr,
                                 const std::any& userData = {});
    // Stops a loading or playing sound, with a fade-out when fadeOutSeconds > 0. False when the
    // serial id is unknown or the sound has already ended.
    bool StopSound(int serialId, float fadeOutSeconds = 0.0f);
    void StopAllSounds();
    bool IsLoadingSound(int serialId) const;
    // The record of a sound that is loading, playing or fading out; null once it ended.
    const SoundInfo* GetSound(int serialId) const;
    // Every stop request, oldest first (serial id, fade-out seconds): what a mixer would hear.
    const std::vector<std::pair<int, float>>& StopHistory() const { return m_StopHistory; }

private:
    std::map<std::string, std::unique_ptr<SoundGroup>> m_Groups;
    std::map<int, SoundInfo> m_Sounds;
    std::vector<std::pair<int, float>> m_StopHistory;
    int m_Serial = 0;
};

}  // namespace Vesk::Framework
