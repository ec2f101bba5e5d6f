/*
 * Makes the network helper, its packets and its packet handler usable from Lua. BindNetwork gives
 * the registration functions to RegisterAll; three of them use the class name
 * Vesk.NetworkChannelHelper, each adding its own group of members. Calls that encode or decode
 * cross an ownership border: scripts hold shared_ptr objects, while the helper works with
 * references from ReferencePool. Pooled copies a packet into the pool on the way in, and Header
 * and Body copy results out again, with StreamOf and SetOut converting the bytes and the custom
 * error.
 */
#include "net/bind/BindNetwork.h"

#include <stdexcept>

#include "framework/MemoryStream.h"
#include "framework/NetworkChannelBase.h"
#include "lua/runtime/LuaClass.h"
#include "net/NetworkChannelHelper.h"
#include "net/PacketHeader.h"
#include "net/ProtoPacket.h"
#include "net/ProtoPacketHandler.h"
#include "net/bind/BindKcpNetworkChannel.h"

namespace Vesk {

namespace {
using namespace Framework;

// Lua's packets are its own objects; the helper works on pooled ones, filled from them.
PoolRef<Packet> Pooled(const ProtoPacket& p) {
    // Copying leaves the script's packet unchanged, so it can be used again after the helper has
    // taken the pooled one. A field added to ProtoPacket has to be copied here and in Body, or it
    // is lost on the way.
    auto packet = ReferencePool::Acquire<ProtoPacket>();
    packet->ProtoData = p.ProtoData;
    packet->CliSyncID = p.CliSyncID;
    packet->SvrSyncID = p.SvrSyncID;
    packet->ProtoID = p.ProtoID;
    return PoolCast<Packet>(std::move(packet));
}

MemoryStream StreamOf(const std::vector<uint8_t>& bytes) {
    MemoryStream stream;
    stream.Write(bytes);
    // Back to the start, so that the helper reads from the first byte.
    stream.SetPosition(0);
    return stream;
}

// The helper's out parameter: the custom error data goes to out[1] (nil when there is none).
void SetOut(const LuaTable& out, const std::any& customErrorData) {
    // The overloads without an out parameter pass an empty table, which is skipped. Otherwise
    // out[1] is written on each call, so a reused table does not keep an old error; a value that
    // is not a std::string also becomes nil.
    if (!out) return;
    if (auto* text = std::any_cast<std::string>(&customErrorData))
        out.Set(1, *text);
    else
        out.Set(1, nullptr);
}

std::shared_ptr<PacketHeader> Header(NetworkChannelHelper& h, const std::vector<uint8_t>& bytes, const LuaTable& out) {
    auto stream = StreamOf(bytes);
    std::any customErrorData;
    auto header = h.DeserializePacketHeader(stream, customErrorData);
    // Filled before the null test, so a script that gets nil for the header can still read the
    // error.
    SetOut(out, customErrorData);
    if (!header) return nullptr;
    // Only the length is carried over; the pooled header is released when this function returns.
    auto copy = std::make_shared<PacketHeader>();
    copy->PacketLength = header->GetPacketLength();
    return copy;
}

// `body` is one packet body (the bytes after the length prefix).
std::shared_ptr<ProtoPacket> Body(NetworkChannelHelper& h, const std::shared_ptr<PacketHeader>& header,
                                  const std::vector<uint8_t>& body, const LuaTable& out) {
    // Stays empty when the script passes no header, and the helper then receives an empty
    // reference.
    PoolRef<IPacketHeader> pooled;
    if (header) {
        // DeserializePacket takes over a pooled reference, which the script's shared_ptr cannot
        // supply, so the length goes into a pooled header.
        auto p = ReferencePool::Acquire<PacketHeader>();
        p->PacketLength = header->PacketLength;
        pooled = PoolCast<IPacketHeader>(std::move(p));
    }
    auto stream = StreamOf(body);
    std::any customErrorData;
    auto packet = h.DeserializePacket(std::move(pooled), stream, customErrorData);
    SetOut(out, customErrorData);
    // The cast gives null both for no packet and for a packet of another type, so one test covers
    // the two cases.
    auto* proto = dynamic_cast<ProtoPacket*>(packet.get());
    if (!proto) return nullptr;
    auto copy = std::make_shared<ProtoPacket>();
    // The bytes can be moved instead of copied, because the pooled packet is dropped at the end of
    // this function.
    copy->ProtoData = std::move(proto->ProtoData);
    copy->CliSyncID = proto->CliSyncID;
    copy->SvrSyncID = proto->SvrSyncID;
    copy->ProtoID = proto->ProtoID;
    return copy;
}

void BindProtoPacketHandler(LuaEnv& env) {
    // No constructor is registered, so this binding gives scripts no way to make a handler
    // themselves.
    LuaClass<ProtoPacketHandler>(env, "Vesk.ProtoPacketHandler")
        .Field("OnReceivedPackage", &ProtoPacketHandler::OnReceivedPackage)
        .Property("Id", [](ProtoPacketHandler& h) { return h.Id(); });
}

void BindProtoPacket(LuaEnv& env) {
    // Id has a getter only; scripts change the packet through its four fields.
    LuaClass<ProtoPacket>(env, "Vesk.ProtoPacket")
        .Constructor<>()
        .Field("ProtoData", &ProtoPacket::ProtoData)
        .Field("CliSyncID", &ProtoPacket::CliSyncID)
        .Field("SvrSyncID", &ProtoPacket::SvrSyncID)
        .Field("ProtoID", &ProtoPacket::ProtoID)
        .Property("Id", [](ProtoPacket& p) { return p.Id(); });
}

void BindPacketHeader(LuaEnv& env) {
    LuaClass<PacketHeader>(env, "Vesk.PacketHeader").Constructor<>().Field("PacketLength", &PacketHeader::PacketLength);
}

// The helper with its callbacks; the channels, the network component and the network events
// are the framework's, bound in lua/bind/BindFramework.cpp.
void BindNetworkChannelHelper(LuaEnv& env) {
    // PacketHeaderLength, PacketHandler and mNetworkChannel have getters only, so scripts can read
    // but not replace them.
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
                      // The helper stores a plain pointer, while Lua needs shared ownership.
                      // Locking the weak pointer gives null, not an exception, when no shared_ptr
                      // owns the channel; a helper without a channel gives null too.
                      auto* base = dynamic_cast<NetworkChannelBase*>(h.mNetworkChannel);
                      return base ? base->weak_from_this().lock() : nullptr;
                  })
        .Method("SendMessage",
                [](NetworkChannelHelper& h, int cli, int svr, int proto, std::vector<uint8_t> data) {
                    // The integers are narrowed to 16 bits without a range check: a cli of 65537
                    // arrives as 1, and a proto of 40000 as -25536.
                    h.SendMessage(static_cast<uint16_t>(cli), static_cast<uint16_t>(svr), static_cast<int16_t>(proto),
                                  std::move(data));
                })
        .Method("SendHeartBeat", [](NetworkChannelHelper& h) { return h.SendHeartBeat(); })
        .Method("PrepareForConnecting", [](NetworkChannelHelper& h) { h.PrepareForConnecting(); })
        .Method("Shutdown", [](NetworkChannelHelper& h) { h.Shutdown(); });
}

// What the channel calls on its helper, for scripts that frame or deliver packets themselves.
// Streams are Lua strings: Serialize returns the packet's bytes.
void BindNetworkChannelHelperCodec(LuaEnv& env) {
    using H = NetworkChannelHelper;
    // Adds to the class whose constructor is registered in BindNetworkChannelHelper, so it
    // registers methods only.
    LuaClass<H>(env, "Vesk.NetworkChannelHelper")
        .Method("Initialize",
                [](H& h, const std::shared_ptr<NetworkChannelBase>& channel) {
                    // Initialize takes the channel by reference, so a null one has to be refused
                    // before it is dereferenced below.
                    if (!channel) throw std::invalid_argument("Initialize needs a network channel.");
                    // A helper serves one channel: binding it twice would deliver packets twice.
                    if (h.mNetworkChannel)
                        throw std::logic_error("The helper already serves channel '" + h.mNetworkChannel->Name() +
                                               "'; Shutdown first.");
                    h.Initialize(*channel);
                })
        .Method("Serialize",
                [](H& h, const ProtoPacket& packet) {
                    MemoryStream out;
                    h.Serialize(Pooled(packet), out);
                    auto bytes = out.Bytes();
                    // Copied into a vector of its own, because the stream is local and ends with
                    // this call.
                    return std::vector<uint8_t>(bytes.begin(), bytes.end());
                })
        .Method(
            "DeserializePacketHeader", [](H& h, const std::vector<uint8_t>& bytes) { return Header(h, bytes, {}); },
            [](H& h, const std::vector<uint8_t>& bytes, LuaTable out) { return Header(h, bytes, out); })
        .Method(
            "DeserializePacket",
            [](H& h, std::shared_ptr<PacketHeader> header, const std::vector<uint8_t>& body) {
                return Body(h, header, body, {});
            },
            [](H& h, std::shared_ptr<PacketHeader> header, const std::vector<uint8_t>& body, LuaTable out) {
                return Body(h, header, body, out);
            })
        .Method("Handle", [](H& h, std::any sender, ProtoPacket& packet) { h.Handle(sender, packet); });
}

void BindNetworkChannelHelperEvents(LuaEnv& env) {
    using H = NetworkChannelHelper;
    // Lets a script that receives network events itself pass them to the helper. Each lambda
    // forwards the sender and the caller's event object by reference, without copying the event.
    LuaClass<H>(env, "Vesk.NetworkChannelHelper")
        .Method("OnNetworkConnected",
                [](H& h, std::any sender, NetworkConnectedEventArgs& e) { h.OnNetworkConnected(sender, e); })
        .Method("OnNetworkClosed",
                [](H& h, std::any sender, NetworkClosedEventArgs& e) { h.OnNetworkClosed(sender, e); })
        .Method("OnNetworkMissHeartBeat",
                [](H& h, std::any sender, NetworkMissHeartBeatEventArgs& e) { h.OnNetworkMissHeartBeat(sender, e); })
        .Method("OnNetworkError", [](H& h, std::any sender, NetworkErrorEventArgs& e) { h.OnNetworkError(sender, e); })
        .Method("OnNetworkCustomError",
                [](H& h, std::any sender, NetworkCustomErrorEventArgs& e) { h.OnNetworkCustomError(sender, e); });
}

}  // namespace

void BindNetwork(LuaEnv& env) {
    // A new registration function takes effect only once it is listed here. BindKcpNetworkChannel
    // comes from its own file; the others are local to this one.
    RegisterAll(env, {BindProtoPacketHandler, BindProtoPacket, BindPacketHeader, BindNetworkChannelHelper,
                      BindNetworkChannelHelperCodec, BindNetworkChannelHelperEvents, BindKcpNetworkChannel});
}

}  // namespace Vesk
