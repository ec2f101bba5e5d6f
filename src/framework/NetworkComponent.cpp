/*
 * Keeps the named channels, drives them each frame and turns their notifications into events. TCP
 * channels are built here, while other kinds come from a process-wide table of factories that must
 * be filled before such a channel is created. A new channel gets its notifications before it is
 * stored, so later errors become events and not exceptions. Channels leave the map before they are
 * shut down, whether one by one or with the component.
 */
#include "framework/NetworkComponent.h"

#include <mutex>

#include "engine/Time.h"
#include "framework/EventComponent.h"
#include "framework/GameEntry.h"
#include "framework/Log.h"
#include "framework/NetworkEvents.h"
#include "framework/TcpNetworkChannel.h"

namespace Vesk::Framework {
namespace {

struct Factories {
    std::mutex mutex;
    std::map<ServiceType, NetworkComponent::ChannelFactory> map;
};

// A function-local static is built on first use, so kinds can be registered even from static
// initializers of other source files.
Factories& Registry() {
    static Factories s_Factories;
    return s_Factories;
}

}  // namespace

// Registering a kind again replaces its factory. One registered for either TCP kind is not
// consulted, since CreateNetworkChannel handles those itself.
void NetworkComponent::RegisterChannelKind(ServiceType type, ChannelFactory factory) {
    auto& r = Registry();
    std::lock_guard lock(r.mutex);
    r.map[type] = std::move(factory);
}

std::shared_ptr<NetworkChannelBase> NetworkComponent::GetNetworkChannel(const std::string& name) const {
    auto it = m_Channels.find(name);
    return it == m_Channels.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<NetworkChannelBase>> NetworkComponent::GetAllNetworkChannels() const {
    std::vector<std::shared_ptr<NetworkChannelBase>> out;
    out.reserve(m_Channels.size());
    for (auto& [name, channel] : m_Channels) out.push_back(channel);
    return out;
}

std::shared_ptr<NetworkChannelBase> NetworkComponent::CreateNetworkChannel(
    const std::string& name, ServiceType type, std::shared_ptr<INetworkChannelHelper> helper) {
    if (!helper) {
        Log::Error("Network channel helper is invalid.");
        return nullptr;
    }
    if (HasNetworkChannel(name)) {
        Log::Error("Already exist network channel '{0}'.", name);
        return nullptr;
    }
    std::shared_ptr<NetworkChannelBase> channel;
    if (type == ServiceType::Tcp || type == ServiceType::TcpWithSyncReceive) {
        channel = std::make_shared<TcpNetworkChannel>(name, std::move(helper), type == ServiceType::TcpWithSyncReceive);
    } else {
        ChannelFactory factory;
        {
            auto& r = Registry();
            std::lock_guard lock(r.mutex);
            // The factory is copied out so that it runs without the lock and may itself register
            // kinds. With none registered for KCP, the log names service type '3'.
            if (auto it = r.map.find(type); it != r.map.end()) factory = it->second;
        }
        if (!factory) {
            Log::Error("Not supported service type '{0}'.", static_cast<int>(type));
            return nullptr;
        }
        channel = factory(name, std::move(helper));
        if (!channel) return nullptr;
    }
    InstallNotifications(*channel);
    m_Channels.emplace(name, channel);
    return channel;
}

bool NetworkComponent::DestroyNetworkChannel(const std::string& name) {
    auto it = m_Channels.find(name);
    if (it == m_Channels.end()) return false;
    // Taken out of the map first, so the name no longer finds the channel while it shuts down; the
    // local pointer keeps it alive until then.
    auto channel = std::move(it->second);
    m_Channels.erase(it);
    channel->Shutdown();
    return true;
}

EventComponent* NetworkComponent::Events() {
    if (!m_Events) m_Events = GameEntry::GetComponent<EventComponent>();
    return m_Events;
}

void NetworkComponent::InstallNotifications(NetworkChannelBase& channel) {
    // Captured here on the main thread: notifications may come from any thread.
    EventComponent* events = Events();
    if (!events) Log::Warning("Network channel '{0}' has no event component to report to.", channel.Name());
    // The handlers are stored in the channel itself, so a shared pointer here would form a cycle
    // and the channel would never be freed. The channel must already be owned by a shared pointer,
    // or this stays empty and no events fire.
    std::weak_ptr<NetworkChannelBase> weak = channel.weak_from_this();
    Sender sender(this);
    auto fire = [events, sender](auto&& record) {
        if (events) events->Fire(sender, std::move(record));
    };
    channel.NetworkChannelConnected = [weak, fire](NetworkChannelBase&, const std::any& userData) {
        if (auto c = weak.lock()) fire(NetworkConnectedEventArgs::Create(c, userData));
    };
    channel.NetworkChannelClosed = [weak, fire](NetworkChannelBase&) {
        if (auto c = weak.lock()) fire(NetworkClosedEventArgs::Create(c));
    };
    channel.NetworkChannelMissHeartBeat = [weak, fire](NetworkChannelBase&, int missCount) {
        if (auto c = weak.lock()) fire(NetworkMissHeartBeatEventArgs::Create(c, missCount));
    };
    channel.NetworkChannelError = [weak, fire](NetworkChannelBase& ch, NetworkErrorCode code, int socketErrorCode,
                                               const std::string& message) {
        // Logged before the weak pointer is tried, so the error leaves a trace even without an
        // event component.
        Log::Warning("Network channel '{0}' error {1}: {2}", ch.Name(), static_cast<int>(code), message);
        if (auto c = weak.lock()) fire(NetworkErrorEventArgs::Create(c, code, socketErrorCode, message));
    };
    channel.NetworkChannelCustomError = [weak, fire](NetworkChannelBase&, const std::any& data) {
        if (auto c = weak.lock()) fire(NetworkCustomErrorEventArgs::Create(c, data));
    };
}

// The copy keeps a destroyed channel alive, so the IsShutDown test is what stops it from being
// updated. A channel created during the walk gets its first update on the next one.
void NetworkComponent::UpdateChannels(float elapseSeconds, float realElapseSeconds) {
    // A channel may be destroyed by a handler while we walk: walk a copy.
    for (auto& channel : GetAllNetworkChannels())
        if (!channel->IsShutDown()) channel->Update(elapseSeconds, realElapseSeconds);
}

void NetworkComponent::Update() { UpdateChannels(Engine::Time::deltaTime, Engine::Time::unscaledDeltaTime); }

void NetworkComponent::OnDestroy() {
    // Emptied before the shutdowns, so code they call back into finds no channels here.
    auto channels = std::move(m_Channels);
    m_Channels.clear();
    for (auto& [name, channel] : channels) channel->Shutdown();
    FrameworkComponent::OnDestroy();
}

}  // namespace Vesk::Framework
