#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/FrameworkComponent.h"
#include "framework/INetworkChannelHelper.h"
#include "framework/NetworkChannelBase.h"
#include "framework/NetworkTypes.h"

namespace Vesk::Framework {

class EventComponent;

// The framework's network channels: created by name, kind and helper, updated once per frame
// on the main thread, destroyed with the component. The channels' five notifications become
// events on the event component (delivered on the main thread by its update).
class NetworkComponent : public FrameworkComponent {
public:
    using ChannelFactory = std::function<std::shared_ptr<NetworkChannelBase>(
        const std::string& name, std::shared_ptr<INetworkChannelHelper> helper)>;

    // Kinds beyond the framework's two TCP kinds are provided by the host. Process-wide.
    static void RegisterChannelKind(ServiceType type, ChannelFactory factory);

    size_t NetworkChannelCount() const { return m_Channels.size(); }
    bool HasNetworkChannel(const std::string& name) const { return m_Channels.contains(name); }
    std::shared_ptr<NetworkChannelBase> GetNetworkChannel(const std::string& name) const;
    std::vector<std::shared_ptr<NetworkChannelBase>> GetAllNetworkChannels() const;
    // Nothing (and a log line) for a taken name, an unknown kind or a missing helper.
    std::shared_ptr<NetworkChannelBase> CreateNetworkChannel(const std::string& name, ServiceType type,
                                                             std::shared_ptr<INetworkChannelHelper> helper);
    bool DestroyNetworkChannel(const std::string& name);

    // Advances every channel by the given frame times (Update uses the engine's frame clock).
    void UpdateChannels(float elapseSeconds, float realElapseSeconds);
    void Update() override;
    void OnDestroy() override;

private:
    void InstallNotifications(NetworkChannelBase& channel);
    EventComponent* Events();

    std::map<std::string, std::shared_ptr<NetworkChannelBase>> m_Channels;
    EventComponent* m_Events = nullptr;
};

}  // namespace Vesk::Framework
