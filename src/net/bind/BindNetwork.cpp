#include "net/bind/BindNetwork.h"

#include "framework/NetworkChannelBase.h"
#include "lua/runtime/LuaClass.h"
#include "net/NetworkChannelHelper.h"
#include "net/ProtoPacketHandler.h"

namespace Vesk {

namespace {
using Framework::NetworkChannelBase;

void BindProtoPacketHandler(LuaEnv& env) {
    LuaClass<ProtoPacketHandler>(env, "Vesk.ProtoPacketHandler")
        .Field("OnReceivedPackage", &ProtoPacketHandler::OnReceivedPackage)
        .Property("Id", [](ProtoPacketHandler& h) { return h.Id(); });
}

// The channel helper with its callbacks; the channels, the network component and the network
// events are the framework's, bound in lua/bind/BindFramework.cpp.
void BindNetworkChannelHelper(LuaEnv& env) {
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

}  // namespace

void BindNetwork(LuaEnv& env) { RegisterAll(env, {BindProtoPacketHandler, BindNetworkChannelHelper}); }

}  // namespace Vesk
