#pragma once
#include <any>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Math.h"
#include "framework/FrameworkComponent.h"
#include "framework/GameEventArgs.h"

namespace Vesk::Framework {

enum class PlaySoundErrorCode {
    Unknown = 0,
    SoundGroupNotExist = 1,
    SoundGroupHasNoAgent = 2,
    LoadAssetFailure = 3,
    IgnoredDueToLowPriority = 4,
};
std::string_view ToString(PlaySoundErrorCode code);

// How one sound is played; every field has the framework's default.
struct PlaySoundParams {
    float Time = 0.0f;  // start position, seconds
    bool MuteInSoundGroup = false;
    bool Loop = false;
    int Priority = 0;  // a higher one may take the voice of a lower one when the group is full
    float VolumeInSoundGroup = 1.0f;
    float FadeInSeconds = 0.0f;
    float Pitch = 1.0f;
    float PanStereo = 0.0f;
    float SpatialBlend = 0.0f;  // 0 flat, 1 fully positional
    float MaxDistance = 100.0f;
    float DopplerLevel = 1.0f;
};

class SoundGroup;

// One voice of a group. Headless: it keeps the play position, the fade and the output volume.
class SoundAgent {
public:
    int SerialId() const { return m_SerialId; }  // 0 while idle
    bool IsPaused() const { return m_Paused; }
    const std::string& SoundAssetName() const { return m_Asset; }
    const PlaySoundParams& Params() const { return m_Params; }
    float Time() const { return m_Time; }      // play position, seconds
    float Length() const { return m_Length; }  // seconds
    float FadeFactor() const { return m_Fade; }
    // What reaches the speakers: 0 when muted, else group volume × in-group volume × fade.
    float Volume() const;
    Engine::Vector3 WorldPosition() const { return m_Position; }
    Engine::GameObject* BindingEntity() const;
    const std::any& UserData() const { return m_UserData; }

private:
    friend class SoundComponent;
    friend class SoundGroup;
    enum class AfterFade { None, Stop, Pause };
    void Reset();
    SoundGroup* m_Group = nullptr;
    int m_SerialId = 0;
    std::string m_Asset;
    PlaySoundParams m_Params;
    float m_Time = 0, m_Length = 0;
    float m_Fade = 1, m_FadeTarget = 1, m_FadeRate = 0;
    AfterFade m_AfterFade = AfterFade::None;
    bool m_Paused = false;
    bool m_Bound = false;
    std::weak_ptr<Engine::GameObject> m_Binding;
    Engine::Vector3 m_Position{};
    std::any m_UserData;
    int64_t m_StartOrder = 0;
    int64_t m_StartFrame = 0;  // a voice starts advancing in the frame after it started
};

// A named set of voices with its own mute flag and volume.
class SoundGroup {
public:
    SoundGroup(std::string name, int agentCount) : m_Name(std::move(name)), m_Agents(static_cast<size_t>(agentCount)) {
        for (auto& a : m_Agents) a.m_Group = this;
    }
    SoundGroup(const SoundGroup&) = delete;
    SoundGroup& operator=(const SoundGroup&) = delete;
    const std::string& Name() const { return m_Name; }
    bool Mute() const { return m_Mute; }
    void SetMute(bool mute) { m_Mute = mute; }
    float Volume() const { return m_Volume; }
    void SetVolume(float volume);  // clamped to 0..1
    // A new sound of the same priority may not take a playing voice.
    bool AvoidBeingReplacedBySamePriority = false;
    int AgentCount() const { return static_cast<int>(m_Agents.size()); }

private:
    friend class SoundComponent;
    std::string m_Name;
    bool m_Mute = false;
    float m_Volume = 1.0f;
    std::vector<SoundAgent> m_Agents;
};

// Fired on the event component when a sound starts.
class PlaySoundSuccessEventArgs : public GameEventArgsOf<PlaySoundSuccessEventArgs> {
public:
    int SerialId = 0;
    std::string SoundAssetName;
    std::string SoundGroupName;
    float Duration = 0;  // seconds the load took
    std::any UserData;
    static PoolRef<PlaySoundSuccessEventArgs> Create(int serialId, std::string asset, std::string group, float duration,
                                                     std::any userData);
    void Clear() override;
};

// Fired on the event component when a sound cannot start.
class PlaySoundFailureEventArgs : public GameEventArgsOf<PlaySoundFailureEventArgs> {
public:
    int SerialId = 0;
    std::string SoundAssetName;
    std::string SoundGroupName;
    PlaySoundParams Params;
    PlaySoundErrorCode ErrorCode = PlaySoundErrorCode::Unknown;
    std::string ErrorMessage;
    std::any UserData;
    static PoolRef<PlaySoundFailureEventArgs> Create(int serialId, std::string asset, std::string group,
                                                     const PlaySoundParams& params, PlaySoundErrorCode code,
                                                     std::string message, std::any userData);
    void Clear() override;
};

// The sound manager, headless: every playing sound is a voice whose position, fade and output
// volume advance each frame in real (unscaled) time; a sound ends after its length (looping ones
// wrap). Lengths come from SetSoundLength, else from a WAV header of the asset, else
// DefaultSoundLength. Assets load through the resource manager when there is one (and
// UseResourceManager is set), else they are ready on the next frame without data. Successes
// and failures are fired as PlaySoundSuccessEventArgs / PlaySoundFailureEventArgs.
class SoundComponent : public FrameworkComponent {
public:
    struct GroupConfig {
        std::string name;
        int agentCount = 1;
        bool avoidBeingReplacedBySamePriority = false;
        bool mute = false;
        float volume = 1.0f;
    };
    // "Music" (2 voices, so one track can fade out while the next fades in), "Sound" (8),
    // "UISound" (4): what a product gets from AddDefaultSoundGroups.
    static std::vector<GroupConfig> DefaultSoundGroups();

    float DefaultSoundLength = 2.0f;
    bool UseResourceManager = true;

    void Update() override;
    void OnDestroy() override;

    // False when the name is empty or taken, or the count is negative.
    bool AddSoundGroup(const GroupConfig& config);
    void AddDefaultSoundGroups();
    SoundGroup* GetSoundGroup(const std::string& name) const;
    size_t SoundGroupCount() const { return m_Groups.size(); }

    void SetSoundLength(const std::string& assetName, float seconds) { m_Lengths[assetName] = seconds; }

    // Returns the new serial id (also on failure, which is reported by the failure event and a
    // warning). bindingEntity: the voice follows the object and stops when it is destroyed.
    int PlaySound(const std::string& assetName, const std::string& groupName, int priority = 0,
                  const PlaySoundParams* params = nullptr, Engine::GameObject* bindingEntity = nullptr,
                  const std::any& userData = {});
    int PlaySound(const std::string& assetName, const std::string& groupName, int priority,
                  const PlaySoundParams* params, Engine::Vector3 worldPosition, const std::any& userData = {});

    bool IsLoadingSound(int serialId) const { return m_Loading.contains(serialId); }
    std::vector<int> GetAllLoadingSoundSerialIds() const;
    // A loading sound is dropped when its load ends; a playing one fades out first if asked.
    bool StopSound(int serialId, float fadeOutSeconds = 0.0f);
    void StopAllLoadedSounds(float fadeOutSeconds = 0.0f);
    bool PauseSound(int serialId, float fadeOutSeconds = 0.0f);
    bool ResumeSound(int serialId, float fadeInSeconds = 0.0f);
    // The voice playing (or paused on) that sound, nullptr when none.
    const SoundAgent* FindAgent(int serialId) const;

    // Seconds of a RIFF/WAVE file, from its header; 0 when the bytes are no WAV.
    static float WavLength(std::span<const uint8_t> bytes);

private:
    struct Loading {
        std::string asset, group;
        int priority = 0;
        PlaySoundParams params;
        bool bound = false;
        std::weak_ptr<Engine::GameObject> binding;
        Engine::Vector3 position{};
        std::any userData;
        double startTime = 0;
        int64_t frame = 0;
        bool viaResources = false;
    };
    int Play(const std::string& asset, const std::string& group, int priority, const PlaySoundParams* params,
             bool bound, Engine::GameObject* binding, Engine::Vector3 position, const std::any& userData);
    void OnLoaded(int serialId, std::span<const uint8_t> bytes, bool hasBytes);
    void OnLoadFailed(int serialId, const std::string& message);
    void Fail(int serialId, const std::string& asset, const std::string& group, const PlaySoundParams& params,
              PlaySoundErrorCode code, const std::string& message, const std::any& userData);
    SoundAgent* Find(int serialId);
    void Advance(SoundAgent& a, float dt);
    static void StartFade(SoundAgent& a, float target, float seconds, SoundAgent::AfterFade after);

    std::map<std::string, std::unique_ptr<SoundGroup>> m_Groups;
    std::map<std::string, float> m_Lengths;
    std::map<int, Loading> m_Loading;
    std::set<int> m_ReleaseOnLoad;
    int m_Serial = 0;
    int64_t m_StartCounter = 0;
    std::shared_ptr<bool> m_Alive = std::make_shared<bool>(true);
};

}  // namespace Vesk::Framework
