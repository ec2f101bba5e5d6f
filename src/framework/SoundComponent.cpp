#include "framework/SoundComponent.h"

#include "engine/Time.h"
#include "framework/GameEntry.h"
#include "framework/Log.h"
#include "framework/ResourceComponent.h"

namespace Vesk::Framework {

SoundGroup* SoundComponent::GetSoundGroup(const std::string& name) {
    auto it = m_Groups.find(name);
    return it == m_Groups.end() ? nullptr : it->second.get();
}

bool SoundComponent::AddSoundGroup(const std::string& name) {
    if (name.empty() || m_Groups.contains(name)) return false;
    m_Groups.emplace(name, std::make_unique<SoundGroup>(name));
    return true;
}

std::optional<int> SoundComponent::PlaySound(const std::string& assetName, const std::string& groupName, int priority,
                                             const PlaySoundParams& params, Engine::GameObject* bindingEntity,
                                             const std::any& userData) {
    if (!HasSoundGroup(groupName)) {
        Log::Warning("Sound group '{0}' is not exist.", groupName);
        return std::nullopt;
    }
    SoundInfo info;
    info.SerialId = ++m_Serial;
    info.AssetName = assetName;
    info.GroupName = groupName;
    info.Params = params;
    info.Params.Priority = priority;
    if (bindingEntity && !bindingEntity->IsDestroyed()) info.BindingEntity = bindingEntity->SharedFromThis();
    info.UserData = userData;
    const int id = info.SerialId;
    m_Sounds.emplace(id, std::move(info));
    if (auto* resource = GameEntry::GetComponent<ResourceComponent>()) {
        LoadAssetCallbacks cb;
        cb.success = [this, id](const std::string&, const Asset&, float, const std::any&) {
            auto it = m_Sounds.find(id);
            if (it != m_Sounds.end() && it->second.CurrentState == SoundInfo::State::Loading)
                it->second.CurrentState = SoundInfo::State::Playing;
        };
        cb.failure = [this, id](const std::string& name, LoadResourceStatus status, const std::string& error,
                                const std::any&) {
            Log::Warning("Play sound '{0}' failure ({1}): {2}", name, ToString(status), error);
            m_Sounds.erase(id);
        };
        resource->LoadAsset(assetName, std::move(cb), {}, priority);
    } else {
        m_Sounds.at(id).CurrentState = SoundInfo::State::Playing;
    }
    return id;
}

bool SoundComponent::StopSound(int serialId, float fadeOutSeconds) {
    auto it = m_Sounds.find(serialId);
    if (it == m_Sounds.end() || it->second.CurrentState == SoundInfo::State::Stopped) return false;
    m_StopHistory.emplace_back(serialId, fadeOutSeconds);
    if (fadeOutSeconds > 0.0f && it->second.CurrentState == SoundInfo::State::Playing) {
        it->second.CurrentState = SoundInfo::State::FadingOut;
        it->second.FadeOutSeconds = it->second.FadeOutLeft = fadeOutSeconds;
    } else {
        m_Sounds.erase(it);
    }
    return true;
}

void SoundComponent::StopAllSounds() {
    while (!m_Sounds.empty()) StopSound(m_Sounds.begin()->first);
}

bool SoundComponent::IsLoadingSound(int serialId) const {
    auto it = m_Sounds.find(serialId);
    return it != m_Sounds.end() && it->second.CurrentState == SoundInfo::State::Loading;
}

const SoundInfo* SoundComponent::GetSound(int serialId) const {
    auto it = m_Sounds.find(serialId);
    return it == m_Sounds.end() ? nullptr : &it->second;
}

void SoundComponent::Update() {
    for (auto it = m_Sounds.begin(); it != m_Sounds.end();) {
        auto& s = it->second;
        bool ended = false;
        if (s.CurrentState == SoundInfo::State::FadingOut) {
            // Fades run on real time so a paused game can still fade its music out.
            s.FadeOutLeft -= Engine::Time::unscaledDeltaTime;
            ended = s.FadeOutLeft <= 0.0f;
        }
        if (ended) it = m_Sounds.erase(it);
        else ++it;
    }
}

void SoundComponent::OnDestroy() {
    m_Sounds.clear();
    m_Groups.clear();
    FrameworkComponent::OnDestroy();
}

}  // namespace Vesk::Framework
