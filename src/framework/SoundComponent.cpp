/*
 * Takes a play request through two stages: it waits in m_Loading under a fresh serial id, then
 * moves into a voice of its sound group. PlaySound starts the first stage; the second begins when
 * a resource callback or a later Update reaches OnLoaded, which picks or takes over a voice. From
 * then on Update moves fades and play positions forward until the sound ends, is stopped or loses
 * its bound object. A voice with serial id 0 is free, and Reset is what frees it. Stops made
 * during loading are kept in m_ReleaseOnLoad, so the late callback is swallowed.
 */
#include "framework/SoundComponent.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/Time.h"
#include "framework/EventComponent.h"
#include "framework/GameEntry.h"
#include "framework/Log.h"
#include "framework/ResourceComponent.h"

namespace Vesk::Framework {

std::string_view ToString(PlaySoundErrorCode code) {
    switch (code) {
        case PlaySoundErrorCode::Unknown: return "Unknown";
        case PlaySoundErrorCode::SoundGroupNotExist: return "SoundGroupNotExist";
        case PlaySoundErrorCode::SoundGroupHasNoAgent: return "SoundGroupHasNoAgent";
        case PlaySoundErrorCode::LoadAssetFailure: return "LoadAssetFailure";
        case PlaySoundErrorCode::IgnoredDueToLowPriority: return "IgnoredDueToLowPriority";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "Unknown";
}

// --- records ----------------------------------------------------------------------------------

PoolRef<PlaySoundSuccessEventArgs> PlaySoundSuccessEventArgs::Create(int serialId, std::string asset, std::string group,
                                                                     float duration, std::any userData) {
    auto e = ReferencePool::Acquire<PlaySoundSuccessEventArgs>();
    e->SerialId = serialId;
    e->SoundAssetName = std::move(asset);
    e->SoundGroupName = std::move(group);
    e->Duration = duration;
    e->UserData = std::move(userData);
    return e;
}

// Puts every field back to its default, so a reused record carries nothing over from an earlier
// sound, and lets go of whatever the user data held.
void PlaySoundSuccessEventArgs::Clear() {
    SerialId = 0;
    SoundAssetName.clear();
    SoundGroupName.clear();
    Duration = 0;
    UserData.reset();
}

PoolRef<PlaySoundFailureEventArgs> PlaySoundFailureEventArgs::Create(int serialId, std::string asset, std::string group,
                                                                     const PlaySoundParams& params,
                                                                     PlaySoundErrorCode code, std::string message,
                                                                     std::any userData) {
    auto e = ReferencePool::Acquire<PlaySoundFailureEventArgs>();
    e->SerialId = serialId;
    e->SoundAssetName = std::move(asset);
    e->SoundGroupName = std::move(group);
    e->Params = params;
    e->ErrorCode = code;
    e->ErrorMessage = std::move(message);
    e->UserData = std::move(userData);
    return e;
}

void PlaySoundFailureEventArgs::Clear() {
    SerialId = 0;
    SoundAssetName.clear();
    SoundGroupName.clear();
    Params = {};
    ErrorCode = PlaySoundErrorCode::Unknown;
    ErrorMessage.clear();
    UserData.reset();
}

// --- agents and groups ------------------------------------------------------------------------

float SoundAgent::Volume() const {
    // An idle voice is silent as well. Otherwise the factors multiply: group 0.5, in-group 0.8 and
    // a half-done fade of 0.5 give 0.2.
    if (m_SerialId == 0 || !m_Group || m_Group->Mute() || m_Params.MuteInSoundGroup) return 0.0f;
    return m_Group->Volume() * m_Params.VolumeInSoundGroup * m_Fade;
}

// The weak reference covers an object already freed; the IsDestroyed check covers one that is
// destroyed but still held by someone else. Both give nullptr.
Engine::GameObject* SoundAgent::BindingEntity() const {
    auto g = m_Binding.lock();
    return g && !g->IsDestroyed() ? g.get() : nullptr;
}

// Makes the voice free again and drops its user data and binding. m_Group stays, since the voice
// belongs to its group for life. The fade goes back to 1, so a next sound without fade-in starts
// at full level.
void SoundAgent::Reset() {
    m_SerialId = 0;
    m_Asset.clear();
    m_Params = {};
    m_Time = m_Length = 0;
    m_Fade = m_FadeTarget = 1;
    m_FadeRate = 0;
    m_AfterFade = AfterFade::None;
    m_Paused = false;
    m_Bound = false;
    m_Binding.reset();
    m_Position = {};
    m_UserData.reset();
}

// NaN is handled first because clamp compares, and NaN would pass through it unchanged.
void SoundGroup::SetVolume(float volume) { m_Volume = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f); }

// --- manager ----------------------------------------------------------------------------------

std::vector<SoundComponent::GroupConfig> SoundComponent::DefaultSoundGroups() {
    return {{"Music", 2, false, false, 1.0f}, {"Sound", 8, false, false, 1.0f}, {"UISound", 4, false, false, 1.0f}};
}

bool SoundComponent::AddSoundGroup(const GroupConfig& c) {
    // A count of 0 is accepted; sounds played there then fail with SoundGroupHasNoAgent. A
    // negative count must be refused because the group's constructor casts it to size_t.
    if (c.name.empty() || c.agentCount < 0 || m_Groups.contains(c.name)) return false;
    auto g = std::make_unique<SoundGroup>(c.name, c.agentCount);
    g->AvoidBeingReplacedBySamePriority = c.avoidBeingReplacedBySamePriority;
    g->SetMute(c.mute);
    g->SetVolume(c.volume);
    m_Groups.emplace(c.name, std::move(g));
    return true;
}

void SoundComponent::AddDefaultSoundGroups() {
    // The result is ignored on purpose of the name check: a group that already exists keeps its
    // own settings.
    for (auto& c : DefaultSoundGroups()) AddSoundGroup(c);
}

SoundGroup* SoundComponent::GetSoundGroup(const std::string& name) const {
    auto it = m_Groups.find(name);
    return it == m_Groups.end() ? nullptr : it->second.get();
}

std::vector<int> SoundComponent::GetAllLoadingSoundSerialIds() const {
    std::vector<int> out;
    for (auto& [id, l] : m_Loading) out.push_back(id);
    return out;
}

int SoundComponent::PlaySound(const std::string& asset, const std::string& group, int priority,
                              const PlaySoundParams* params, Engine::GameObject* binding, const std::any& userData) {
    return Play(asset, group, priority, params, binding != nullptr, binding, {}, userData);
}

int SoundComponent::PlaySound(const std::string& asset, const std::string& group, int priority,
                              const PlaySoundParams* params, Engine::Vector3 position, const std::any& userData) {
    return Play(asset, group, priority, params, false, nullptr, position, userData);
}

void SoundComponent::Fail(int serialId, const std::string& asset, const std::string& group,
                          const PlaySoundParams& params, PlaySoundErrorCode code, const std::string& message,
                          const std::any& userData) {
    Log::Warning("Play sound failure, asset '{0}', sound group '{1}', error code '{2}', error message '{3}'.", asset,
                 group, ToString(code), message);
    if (auto* ev = GameEntry::GetComponent<EventComponent>())
        ev->Fire(Sender(this),
                 PlaySoundFailureEventArgs::Create(serialId, asset, group, params, code, message, userData));
}

int SoundComponent::Play(const std::string& asset, const std::string& groupName, int priority,
                         const PlaySoundParams* params, bool bound, Engine::GameObject* binding,
                         Engine::Vector3 position, const std::any& userData) {
    // The priority argument overrides the one in params. The copy also means the caller's params
    // need not outlive this call.
    PlaySoundParams p = params ? *params : PlaySoundParams{};
    p.Priority = priority;
    // The id is taken before the checks, so a failed request has its own id to report too.
    int serialId = ++m_Serial;
    auto* group = GetSoundGroup(groupName);
    if (!group) {
        Fail(serialId, asset, groupName, p, PlaySoundErrorCode::SoundGroupNotExist,
             "Sound group '" + groupName + "' is not exist.", userData);
        return serialId;
    }
    if (group->AgentCount() <= 0) {
        Fail(serialId, asset, groupName, p, PlaySoundErrorCode::SoundGroupHasNoAgent,
             "Sound group '" + groupName + "' has no sound agent.", userData);
        return serialId;
    }
    Loading l;
    l.asset = asset;
    l.group = groupName;
    l.priority = priority;
    l.params = p;
    // Kept apart from the weak reference, which by itself can't tell a sound that was never bound
    // from one whose object has gone.
    l.bound = bound;
    if (binding) {
        l.binding = binding->weak_from_this();
        // A starting position only; once the voice runs, Advance refreshes it from the object each
        // frame.
        l.position = binding->transform.position();
    } else {
        l.position = position;
    }
    l.userData = userData;
    l.startTime = Engine::Time::unscaledTime;
    l.frame = Engine::Time::frameCount;
    auto* resources = UseResourceManager ? GameEntry::GetComponent<ResourceComponent>() : nullptr;
    l.viaResources = resources != nullptr;
    // The entry has to be stored before LoadAsset is called, because a callback finds its request
    // by serial id and does nothing when there is none.
    m_Loading.emplace(serialId, std::move(l));
    Log::Debug("Play sound '{0}' in group '{1}' (serial id {2}).", asset, groupName, serialId);
    if (resources) {
        // The callbacks may run after this component is gone or torn down. They hold the flag
        // weakly, so lock() fails as soon as the component lets go of it, and `this` is then not
        // touched.
        std::weak_ptr<bool> alive = m_Alive;
        LoadAssetCallbacks cb;
        cb.success = [this, alive, serialId](const std::string&, const Asset& a, float, const std::any&) {
            if (alive.lock()) OnLoaded(serialId, a.Bytes(), true);
        };
        cb.failure = [this, alive, serialId](const std::string&, LoadResourceStatus s, const std::string& e,
                                             const std::any&) {
            if (alive.lock()) OnLoadFailed(serialId, std::string(ToString(s)) + ": " + e);
        };
        // The load itself gets empty user data; the caller's stays in the m_Loading entry until
        // the sound starts or fails.
        resources->LoadAsset(asset, std::move(cb), {}, priority);
    }
    return serialId;
}

void SoundComponent::OnLoadFailed(int serialId, const std::string& message) {
    // The sound was stopped while loading, so its failure is of no interest: the mark is used up
    // and no event is fired.
    if (m_ReleaseOnLoad.erase(serialId)) return;
    auto it = m_Loading.find(serialId);
    if (it == m_Loading.end()) return;
    Loading l = std::move(it->second);
    // Removed before reporting, so the sound no longer counts as loading when the failure event
    // goes out.
    m_Loading.erase(it);
    Fail(serialId, l.asset, l.group, l.params, PlaySoundErrorCode::LoadAssetFailure,
         "Load sound asset '" + l.asset + "' failure: " + message, l.userData);
}

void SoundComponent::OnLoaded(int serialId, std::span<const uint8_t> bytes, bool hasBytes) {
    // A sound stopped while loading ends here without taking a voice or firing an event.
    if (m_ReleaseOnLoad.erase(serialId)) return;
    auto it = m_Loading.find(serialId);
    if (it == m_Loading.end()) return;
    Loading l = std::move(it->second);
    m_Loading.erase(it);
    auto* group = GetSoundGroup(l.group);
    if (!group) return;
    // Checked before choosing a voice, so that a sound with no object left to follow can't push
    // out one that is playing.
    if (l.bound && l.binding.expired()) {
        Log::Debug("Sound '{0}' (serial id {1}) dropped: its entity is gone.", l.asset, serialId);
        return;
    }
    // A free voice, else the lowest-priority one this sound may replace.
    SoundAgent* agent = nullptr;
    // Any idle voice will do, so the first one wins and nothing playing is disturbed.
    for (auto& a : group->m_Agents)
        if (a.m_SerialId == 0) {
            agent = &a;
            break;
        }
    if (!agent) {
        for (auto& a : group->m_Agents) {
            // Paused and fading voices count as occupied and can be replaced too. Equal priority
            // is enough unless the group forbids it.
            bool replaceable = a.m_Params.Priority < l.priority ||
                               (a.m_Params.Priority == l.priority && !group->AvoidBeingReplacedBySamePriority);
            if (!replaceable) continue;
            // Takes the lowest priority and, among equals, the voice that started first. With a
            // new sound of priority 5 against voices of priority 3 (start 7), 3 (start 4) and 5
            // (start 1), the second one is taken.
            if (!agent || a.m_Params.Priority < agent->m_Params.Priority ||
                (a.m_Params.Priority == agent->m_Params.Priority && a.m_StartOrder < agent->m_StartOrder))
                agent = &a;
        }
        if (!agent) {
            Fail(serialId, l.asset, l.group, l.params, PlaySoundErrorCode::IgnoredDueToLowPriority,
                 "Sound group '" + l.group + "' is full of sounds of higher priority.", l.userData);
            return;
        }
        Log::Debug("Sound '{0}' (serial id {1}) replaced by '{2}'.", agent->m_Asset, agent->m_SerialId, l.asset);
        // The replaced sound stops at once, without a fade or an event.
        agent->Reset();
    }
    float length = 0;
    // A length set by SetSoundLength wins over the header, even if the asset's bytes are at hand.
    if (auto len = m_Lengths.find(l.asset); len != m_Lengths.end())
        length = len->second;
    else if (hasBytes)
        length = WavLength(bytes);
    // Catches both a header that gave no length and a set length of zero or less.
    if (length <= 0) length = DefaultSoundLength;
    agent->m_SerialId = serialId;
    agent->m_Asset = l.asset;
    agent->m_Params = l.params;
    agent->m_Length = length;
    // A start position past the end is pulled back to the end, so a sound that doesn't loop
    // finishes on its first advance.
    agent->m_Time = std::clamp(l.params.Time, 0.0f, length);
    agent->m_Bound = l.bound;
    agent->m_Binding = l.binding;
    agent->m_Position = l.position;
    agent->m_UserData = l.userData;
    // Grows with each start across all groups; the replacement rule uses it to find the oldest
    // voice.
    agent->m_StartOrder = ++m_StartCounter;
    agent->m_StartFrame = Engine::Time::frameCount;
    if (l.params.FadeInSeconds > 0) {
        // Must come before StartFade, which works out its rate from the current fade; left at 1,
        // the fade would count as already finished.
        agent->m_Fade = 0;
        StartFade(*agent, 1, l.params.FadeInSeconds, SoundAgent::AfterFade::None);
    }
    // Measured from the PlaySound call in unscaled time, so it includes the frame waited when no
    // resource manager is used.
    float duration = static_cast<float>(Engine::Time::unscaledTime - l.startTime);
    if (auto* ev = GameEntry::GetComponent<EventComponent>())
        ev->Fire(Sender(this), PlaySoundSuccessEventArgs::Create(serialId, l.asset, l.group, duration, l.userData));
}

SoundAgent* SoundComponent::Find(int serialId) {
    // Idle voices carry id 0, so searching for 0 would return a free voice as if it were playing.
    if (serialId == 0) return nullptr;
    for (auto& [n, g] : m_Groups)
        for (auto& a : g->m_Agents)
            if (a.m_SerialId == serialId) return &a;
    return nullptr;
}

const SoundAgent* SoundComponent::FindAgent(int serialId) const {
    return const_cast<SoundComponent*>(this)->Find(serialId);
}

// Fades start from the present level, so one fade can take over from another without a jump. Going
// from 0.25 to 1 in 0.5 seconds gives a rate of 1.5 per second. A rate of 0 means no fade is
// running: with no time given or the target already reached, the level is set at once and the
// caller must carry out the follow-up itself, since Advance acts on it only when a running fade
// arrives.
void SoundComponent::StartFade(SoundAgent& a, float target, float seconds, SoundAgent::AfterFade after) {
    a.m_FadeTarget = target;
    a.m_AfterFade = after;
    a.m_FadeRate = seconds > 0 ? std::abs(target - a.m_Fade) / seconds : 0;
    if (seconds <= 0 || a.m_Fade == target) {
        a.m_Fade = target;
        a.m_FadeRate = 0;
    }
}

bool SoundComponent::StopSound(int serialId, float fadeOutSeconds) {
    if (m_Loading.erase(serialId)) {
        // The load is not cancelled. The mark makes its callback return early when it comes.
        m_ReleaseOnLoad.insert(serialId);
        return true;
    }
    auto* a = Find(serialId);
    if (!a) return false;
    Log::Debug("Stop sound '{0}' (serial id {1}) with fade-out {2}s.", a->m_Asset, serialId, fadeOutSeconds);
    // Paused voices are skipped by Advance, so a fade on one would never finish; they are stopped
    // at once.
    if (fadeOutSeconds > 0 && !a->m_Paused) {
        StartFade(*a, 0, fadeOutSeconds, SoundAgent::AfterFade::Stop);
        // The level was already 0, so no fade is running that could free the voice later.
        if (a->m_FadeRate == 0) a->Reset();
    } else {
        a->Reset();
    }
    return true;
}

void SoundComponent::StopAllLoadedSounds(float fadeOutSeconds) {
    // Stopping resets voices in place and never resizes the lists, so looping over them here is
    // fine. Sounds still loading are left alone.
    for (auto& [n, g] : m_Groups)
        for (auto& a : g->m_Agents)
            if (a.m_SerialId != 0) StopSound(a.m_SerialId, fadeOutSeconds);
}

bool SoundComponent::PauseSound(int serialId, float fadeOutSeconds) {
    auto* a = Find(serialId);
    // A sound fading out to its stop stays stopping.
    if (!a || a->m_Paused || a->m_AfterFade == SoundAgent::AfterFade::Stop) return false;
    // With a fade-out the voice keeps playing and IsPaused stays false until the fade reaches 0.
    StartFade(*a, 0, fadeOutSeconds, SoundAgent::AfterFade::Pause);
    if (a->m_FadeRate == 0) {
        a->m_Paused = true;
        a->m_AfterFade = SoundAgent::AfterFade::None;
    }
    return true;
}

bool SoundComponent::ResumeSound(int serialId, float fadeInSeconds) {
    auto* a = Find(serialId);
    if (!a) return false;
    // A voice still fading towards its pause can be resumed as well. One fading out to a stop
    // can't, nor can one that is simply playing.
    if (!a->m_Paused && a->m_AfterFade != SoundAgent::AfterFade::Pause) return false;
    a->m_Paused = false;
    StartFade(*a, 1, fadeInSeconds, SoundAgent::AfterFade::None);
    return true;
}

void SoundComponent::Advance(SoundAgent& a, float dt) {
    // Update starts waiting sounds and then advances voices in the same frame; the frame check
    // keeps a new voice from losing that frame's time.
    if (a.m_SerialId == 0 || a.m_Paused || a.m_StartFrame == Engine::Time::frameCount) return;
    if (a.m_Bound) {
        auto* e = a.BindingEntity();
        if (!e) {
            Log::Debug("Sound '{0}' (serial id {1}) stopped: its entity is gone.", a.m_Asset, a.m_SerialId);
            a.Reset();
            return;
        }
        a.m_Position = e->transform.position();
    }
    if (a.m_FadeRate > 0) {
        float step = a.m_FadeRate * dt;
        // min and max stop the step at the target exactly, which is what makes the equality test
        // below dependable.
        if (a.m_Fade < a.m_FadeTarget)
            a.m_Fade = std::min(a.m_FadeTarget, a.m_Fade + step);
        else
            a.m_Fade = std::max(a.m_FadeTarget, a.m_Fade - step);
        if (a.m_Fade == a.m_FadeTarget) {
            a.m_FadeRate = 0;
            auto after = a.m_AfterFade;
            // Cleared before acting, so a voice that pauses here isn't later taken for one still
            // on its way to a pause.
            a.m_AfterFade = SoundAgent::AfterFade::None;
            if (after == SoundAgent::AfterFade::Stop) {
                Log::Debug("Sound '{0}' (serial id {1}) faded out.", a.m_Asset, a.m_SerialId);
                a.Reset();
                return;
            }
            if (after == SoundAgent::AfterFade::Pause) {
                a.m_Paused = true;
                return;
            }
        }
    }
    // The absolute value keeps a negative pitch moving towards the end; a pitch of 0 holds the
    // position, so the sound doesn't end by itself.
    a.m_Time += dt * std::abs(a.m_Params.Pitch);
    if (a.m_Time >= a.m_Length) {
        if (a.m_Params.Loop && a.m_Length > 0) {
            // Keeps the overshoot so loops stay in time: length 2 and time 2.3 continue at 0.3.
            // fmod also copes with a frame longer than several loops.
            a.m_Time = std::fmod(a.m_Time, a.m_Length);
        } else {
            Log::Debug("Sound '{0}' (serial id {1}) ended.", a.m_Asset, a.m_SerialId);
            a.Reset();
        }
    }
}

void SoundComponent::Update() {
    // Sounds without the resource manager are ready one frame after they were asked for.
    std::vector<int> ready;
    // Ids are gathered first because OnLoaded erases from m_Loading, which would break the loop's
    // iterator. The map is ordered by id, so sounds start in the order they were asked for.
    for (auto& [id, l] : m_Loading)
        if (!l.viaResources && l.frame < Engine::Time::frameCount) ready.push_back(id);
    for (int id : ready) OnLoaded(id, {}, false);
    float dt = Engine::Time::unscaledDeltaTime;
    for (auto& [n, g] : m_Groups)
        for (auto& a : g->m_Agents) Advance(a, dt);
}

void SoundComponent::OnDestroy() {
    *m_Alive = false;
    // Replacing the flag drops the reference that pending callbacks check, so they do nothing.
    // Loads requested after this point watch the new flag.
    m_Alive = std::make_shared<bool>(true);
    m_Loading.clear();
    m_ReleaseOnLoad.clear();
    // Groups, their settings and the set lengths survive; only the voices are emptied.
    for (auto& [n, g] : m_Groups)
        for (auto& a : g->m_Agents) a.Reset();
    FrameworkComponent::OnDestroy();
}

float SoundComponent::WavLength(std::span<const uint8_t> b) {
    // Reads a little-endian value byte by byte, whatever the alignment or the machine's byte
    // order. The caller must make sure that four bytes are there.
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
               static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
    };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return 0;
    uint32_t byteRate = 0;
    size_t pos = 12;
    // Walks the chunks, each an 8-byte head of tag and size followed by its body. Unknown chunks
    // are skipped.
    while (pos + 8 <= b.size()) {
        uint32_t size = u32(pos + 4);
        if (std::memcmp(b.data() + pos, "fmt ", 4) == 0 && size >= 16 && pos + 8 + 16 <= b.size())
            byteRate = u32(pos + 8 + 8);
        // Seconds are data bytes over bytes per second: 352800 / 176400 gives 2. A data chunk met
        // before a usable format chunk gives 0. The size is taken from the head, so the samples
        // themselves needn't be present.
        if (std::memcmp(b.data() + pos, "data", 4) == 0) return byteRate > 0 ? static_cast<float>(size) / byteRate : 0;
        // Chunk bodies are padded to an even length, so size 5 moves on by 8 + 6 bytes. The 64-bit
        // sum can't wrap on a huge size.
        uint64_t next = pos + 8 + uint64_t{size} + (size & 1);
        if (next > b.size()) break;
        pos = static_cast<size_t>(next);
    }
    return 0;
}

}  // namespace Vesk::Framework
