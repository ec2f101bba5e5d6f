#include "lua/bind/HostBindings.h"

#include "framework/NetworkComponent.h"
#include "framework/NetworkEvents.h"
#include "lua/runtime/LuaClass.h"
#include "net/NetworkChannelHelper.h"
#include "net/ProtoPacketHandler.h"

namespace Vesk {

using namespace Framework;

// The channel helper with its callbacks, the channels, the network component's channel
// operations, the five network event records, the channel kinds and the error codes.
void BindNetwork(LuaEnv& env) {
    LuaEnum<ServiceType>(env, "Vesk.Framework.ServiceType",
                         {{"Tcp", ServiceType::Tcp},
                          {"TcpWithSyncReceive", ServiceType::TcpWithSyncReceive},
                          {"UDP", ServiceType::UDP},
                          {"KCP", ServiceType::KCP},
                          {"WS", ServiceType::WS},
                          {"WSS", ServiceType::WSS}});
    LuaEnum<NetworkErrorCode>(env, "Vesk.Framework.NetworkErrorCode",
                              {{"Unknown", NetworkErrorCode::Unknown},
                               {"AddressFamilyError", NetworkErrorCode::AddressFamilyError},
                               {"SocketError", NetworkErrorCode::SocketError},
                               {"ConnectError", NetworkErrorCode::ConnectError},
                               {"SendError", NetworkErrorCode::SendError},
                               {"ReceiveError", NetworkErrorCode::ReceiveError},
                               {"SerializeError", NetworkErrorCode::SerializeError},
                               {"DeserializePacketHeaderError", NetworkErrorCode::DeserializePacketHeaderError},
                               {"DeserializePacketError", NetworkErrorCode::DeserializePacketError}});

    LuaClass<NetworkChannelBase>(env, "Vesk.Framework.NetworkChannel")
        .Property("Name", [](NetworkChannelBase& c) { return c.Name(); })
        .Property("ServiceType", [](NetworkChannelBase& c) { return static_cast<int64_t>(c.GetServiceType()); })
        .Property("Connected", [](NetworkChannelBase& c) { return c.Connected(); })
        .Property("SentPacketCount", [](NetworkChannelBase& c) { return c.SentPacketCount(); })
        .Property("ReceivedPacketCount", [](NetworkChannelBase& c) { return c.ReceivedPacketCount(); })
        .Property("MissHeartBeatCount", [](NetworkChannelBase& c) { return c.MissHeartBeatCount(); })
        .Property("HeartBeatElapseSeconds", [](NetworkChannelBase& c) { return c.HeartBeatElapseSeconds(); })
        .Property(
            "HeartBeatInterval", [](NetworkChannelBase& c) { return c.HeartBeatInterval(); },
            [](NetworkChannelBase& c, float v) { c.SetHeartBeatInterval(v); })
        .Property(
            "ResetHeartBeatElapseSecondsWhenReceivePacket",
            [](NetworkChannelBase& c) { return c.ResetHeartBeatElapseSecondsWhenReceivePacket(); },
            [](NetworkChannelBase& c, bool v) { c.SetResetHeartBeatElapseSecondsWhenReceivePacket(v); })
        .Method(
            "Connect", [](NetworkChannelBase& c, const std::string& ip, int port) { c.Connect(ip, port); },
            [](NetworkChannelBase& c, const std::string& ip, int port, std::any userData) {
                c.Connect(ip, port, std::move(userData));
            })
        .Method("ConnectByDomain",
                [](NetworkChannelBase& c, const std::string& domain, int port) { c.ConnectByDomain(domain, port); })
        .Method("Close", [](NetworkChannelBase& c) { c.Close(); });

    LuaClass<NetworkComponent>(env, "Vesk.Framework.NetworkComponent")
        .Property("NetworkChannelCount", [](NetworkComponent& n) { return static_cast<int64_t>(n.NetworkChannelCount()); })
        .Method("HasNetworkChannel", [](NetworkComponent& n, const std::string& name) { return n.HasNetworkChannel(name); })
        .Method("GetNetworkChannel", [](NetworkComponent& n, const std::string& name) { return n.GetNetworkChannel(name); })
        .Method("DestroyNetworkChannel",
                [](NetworkComponent& n, const std::string& name) { return n.DestroyNetworkChannel(name); })
        .Method("CreateNetworkChannel", [](NetworkComponent& n, const std::string& name, int kind,
                                           std::shared_ptr<NetworkChannelHelper> helper) {
            return n.CreateNetworkChannel(name, static_cast<ServiceType>(kind), std::move(helper));
        });

    auto channelOf = [](const std::shared_ptr<INetworkChannel>& c) {
        return std::dynamic_pointer_cast<NetworkChannelBase>(c);
    };
    LuaClass<NetworkConnectedEventArgs>(env, "Vesk.Framework.NetworkConnectedEventArgs")
        .Property("NetworkChannel", [channelOf](NetworkConnectedEventArgs& e) { return channelOf(e.NetworkChannel); })
        .Property("UserData", [](NetworkConnectedEventArgs& e) { return e.UserData; });
    LuaClass<NetworkClosedEventArgs>(env, "Vesk.Framework.NetworkClosedEventArgs")
        .Property("NetworkChannel", [channelOf](NetworkClosedEventArgs& e) { return channelOf(e.NetworkChannel); });
    LuaClass<NetworkMissHeartBeatEventArgs>(env, "Vesk.Framework.NetworkMissHeartBeatEventArgs")
        .Property("NetworkChannel", [channelOf](NetworkMissHeartBeatEventArgs& e) { return channelOf(e.NetworkChannel); })
        .Property("MissCount", [](NetworkMissHeartBeatEventArgs& e) { return e.MissCount; });
    LuaClass<NetworkErrorEventArgs>(env, "Vesk.Framework.NetworkErrorEventArgs")
        .Property("NetworkChannel", [channelOf](NetworkErrorEventArgs& e) { return channelOf(e.NetworkChannel); })
        .Property("ErrorCode", [](NetworkErrorEventArgs& e) { return static_cast<int64_t>(e.ErrorCode); })
        .Property("SocketErrorCode", [](NetworkErrorEventArgs& e) { return e.SocketErrorCode; })
        .Property("ErrorMessage", [](NetworkErrorEventArgs& e) { return e.ErrorMessage; });
    LuaClass<NetworkCustomErrorEventArgs>(env, "Vesk.Framework.NetworkCustomErrorEventArgs")
        .Property("NetworkChannel", [channelOf](NetworkCustomErrorEventArgs& e) { return channelOf(e.NetworkChannel); })
        .Property("CustomErrorData", [](NetworkCustomErrorEventArgs& e) { return e.CustomErrorData; });

    LuaClass<ProtoPacketHandler>(env, "Vesk.ProtoPacketHandler")
        .Field("OnReceivedPackage", &ProtoPacketHandler::OnReceivedPackage)
        .Property("Id", [](ProtoPacketHandler& h) { return h.Id(); });

    LuaClass<NetworkChannelHelper>(env, "Vesk.NetworkChannelHelper")
        .Constructor<>()
        .Field("DoSendHeartBeat", &NetworkChannelHelper::DoSendHeartBeat)
        .Field("OnNetConnected", &NetworkChannelHelper::OnNetConnected)
        .Field("OnNetClose", &NetworkChannelHelper::OnNetClose)
        .Field("OnNetError", &NetworkChannelHelper::OnNetError)
        .Field("OnMissHeartBeat", &NetworkChannelHelper::OnMissHeartBeat)
        .Field("OnNetCustomError", &NetworkChannelHelper::OnNetCustomError)
        .Field("OnReceiveMessage", &NetworkChannelHelper::OnReceiveMessage)
        .Property("PacketHeaderLength", [](NetworkChannelHelper& h) { return h.PacketHeaderLength(); })
        .Property("PacketHandler", [](NetworkChannelHelper& h) { return h.PacketHandler(); })
        .Property("mNetworkChannel",
                  [](NetworkChannelHelper& h) -> std::shared_ptr<NetworkChannelBase> {
                      auto* base = dynamic_cast<NetworkChannelBase*>(h.mNetworkChannel);
                      return base ? base->weak_from_this().lock() : nullptr;
                  })
        .Method("SendMessage",
                [](NetworkChannelHelper& h, int cli, int svr, int proto, std::vector<uint8_t> data) {
                    h.SendMessage(static_cast<uint16_t>(cli), static_cast<uint16_t>(svr), static_cast<int16_t>(proto),
                                  std::move(data));
                })
        .Method("SendHeartBeat", [](NetworkChannelHelper& h) { return h.SendHeartBeat(); })
        .Method("PrepareForConnecting", [](NetworkChannelHelper& h) { h.PrepareForConnecting(); })
        .Method("Shutdown", [](NetworkChannelHelper& h) { h.Shutdown(); });
}

}  // namespace Vesk
