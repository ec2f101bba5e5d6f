/*
 * Converts between game packets and length-prefixed bytes, and passes a channel's events and
 * packets on to callbacks. Initialize binds one channel, registers a packet handler with it and
 * subscribes to five network events; Shutdown undoes the subscription and drops the channel.
 * Outgoing data goes from SendMessage into a pooled ProtoPacket and on to the channel, and
 * Serialize writes it out. Incoming bytes pass through DeserializePacketHeader and
 * DeserializePacket, and the packet comes back through ProtoPacketHandler to Handle. Decoding
 * failures are reported through customErrorData and a null result, not by exceptions.
 */
#include "net/NetworkChannelHelper.h"

#include <cstring>
#include <stdexcept>

#include "boot/Game.h"
#include "framework/EventComponent.h"
#include "framework/GameEntry.h"
#include "framework/Log.h"
#include "net/PacketHeader.h"
#include "net/ProtoPacketHandler.h"

namespace Vesk {

using namespace Framework;

namespace {

// Reads exactly out.size() bytes or fails the way a short stream does.
void ReadExactly(MemoryStream& source, uint8_t* out, size_t n) {
    // A short read becomes an exception, so the decoders can read field after field and deal with
    // failure in one catch block.
    if (source.Read(std::span<uint8_t>(out, n)) != n)
        throw std::runtime_error("Unable to read beyond the end of the stream.");
}

// Prefers the component that Game holds and falls back to a GameEntry lookup; the result is null
// when neither has one.
EventComponent* FindEvents() {
    if (auto* events = Game::Event()) return events;
    return GameEntry::GetComponent<EventComponent>();
}

}  // namespace

NetworkChannelHelper::NetworkChannelHelper() = default;

// The subscribed handlers capture a plain `this`, so they must be gone before the object is. After
// Shutdown the flag is already false and nothing is unsubscribed twice.
NetworkChannelHelper::~NetworkChannelHelper() {
    if (m_Subscribed) SubscribeEvents(false);
}

void NetworkChannelHelper::Initialize(INetworkChannel& channel) {
    mNetworkChannel = &channel;
    // The handler keeps a plain pointer back to this helper, so the helper must outlive every
    // delivery made through it.
    m_Handler = std::make_shared<ProtoPacketHandler>(this);
    channel.RegisterHandler(m_Handler);
    SubscribeEvents(true);
}

void NetworkChannelHelper::Shutdown() {
    // Unsubscribes first, then clears the channel; an event handled with a null channel would be
    // dropped by Forward anyway.
    SubscribeEvents(false);
    mNetworkChannel = nullptr;
}

void NetworkChannelHelper::SubscribeEvents(bool subscribe) {
    auto* events = FindEvents();
    if (!events) {
        // Only subscribing warns; during teardown a missing component just clears the flag.
        if (subscribe) Log::Warning("No event component: network events will not reach this channel helper.");
        m_Subscribed = false;
        return;
    }
    using Fn = void (NetworkChannelHelper::*)(const Sender&, GameEventArgs&);
    // The row order ties each event to its slot in m_HandlerKeys, which has five entries; a new
    // row needs a larger array.
    const std::pair<int, Fn> table[] = {
        {NetworkConnectedEventArgs::EventId(), &NetworkChannelHelper::OnNetworkConnected},
        {NetworkClosedEventArgs::EventId(), &NetworkChannelHelper::OnNetworkClosed},
        {NetworkMissHeartBeatEventArgs::EventId(), &NetworkChannelHelper::OnNetworkMissHeartBeat},
        {NetworkErrorEventArgs::EventId(), &NetworkChannelHelper::OnNetworkError},
        {NetworkCustomErrorEventArgs::EventId(), &NetworkChannelHelper::OnNetworkCustomError},
    };
    for (size_t i = 0; i < std::size(table); ++i) {
        auto fn = table[i].second;
        // Unsubscribing builds a new handler object, so the key address, not the lambda, is what
        // identifies it with the one subscribed earlier.
        EventHandler handler([this, fn](const Sender& s, GameEventArgs& e) { (this->*fn)(s, e); }, &m_HandlerKeys[i]);
        if (subscribe)
            events->Subscribe(table[i].first, handler);
        else
            events->Unsubscribe(table[i].first, handler);
    }
    m_Subscribed = subscribe;
}

void NetworkChannelHelper::PrepareForConnecting() {
    if (mNetworkChannel && mNetworkChannel->HasSocket()) mNetworkChannel->SetSocketBufferSizes(65536, 65536);
}

// With no callback set the result is false, meaning no heartbeat was sent.
bool NetworkChannelHelper::SendHeartBeat() { return DoSendHeartBeat ? DoSendHeartBeat() : false; }

bool NetworkChannelHelper::Serialize(PoolRef<Packet> packet, MemoryStream& destination) {
    auto* proto = dynamic_cast<ProtoPacket*>(packet.get());
    if (!proto) throw std::invalid_argument("Packet is not a ProtoPacket.");
    const auto& data = proto->ProtoData;
    // Keeps 6 + N within a signed 32-bit value, because the decoder stores the length as int32_t.
    if (data.size() > static_cast<size_t>(INT32_MAX - BodyPrefixLength))
        throw std::length_error("Packet payload is too large.");
    // The length counts the ids and payload but not its own four bytes: 3 payload bytes give 9,
    // sent as 00 00 00 09, and 13 bytes are written in total.
    const uint32_t length = static_cast<uint32_t>(BodyPrefixLength + data.size());
    const uint16_t cli = proto->CliSyncID, svr = proto->SvrSyncID;
    const uint16_t id = static_cast<uint16_t>(proto->ProtoID);
    const uint8_t prefix[10] = {
        static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
        static_cast<uint8_t>(length),       static_cast<uint8_t>(cli >> 8),     static_cast<uint8_t>(cli),
        static_cast<uint8_t>(svr >> 8),     static_cast<uint8_t>(svr),          static_cast<uint8_t>(id >> 8),
        static_cast<uint8_t>(id),
    };
    destination.Write(prefix);
    if (!data.empty()) destination.Write(data);
    // The bytes are copied out by now, so this reference to the packet can be given up.
    packet.reset();
    return true;
}

PoolRef<IPacketHeader> NetworkChannelHelper::DeserializePacketHeader(MemoryStream& source, std::any& customErrorData) {
    // Cleared first, so that a value here after the call means this call failed.
    customErrorData.reset();
    try {
        ReadExactly(source, mHeaderLengthBytes, 4);
        auto header = ReferencePool::Acquire<PacketHeader>();
        // Each byte is widened to uint32_t before shifting, since a byte of 0x80 or more shifted
        // by 24 would not fit an int. Bytes 00 00 01 02 give 258.
        header->PacketLength =
            static_cast<int32_t>((uint32_t(mHeaderLengthBytes[0]) << 24) | (uint32_t(mHeaderLengthBytes[1]) << 16) |
                                 (uint32_t(mHeaderLengthBytes[2]) << 8) | uint32_t(mHeaderLengthBytes[3]));
        return PoolCast<IPacketHeader>(std::move(header));
    } catch (const std::exception& e) {
        customErrorData = std::string(HeaderErrorText);
        Log::Info("{0}{1}", HeaderErrorText, e.what());
        return nullptr;
    }
}

PoolRef<Packet> NetworkChannelHelper::DeserializePacket(PoolRef<IPacketHeader> header, MemoryStream& source,
                                                        std::any& customErrorData) {
    customErrorData.reset();
    PoolRef<Packet> result;
    try {
        auto read16 = [&] {
            ReadExactly(source, mDecodeBytes, 2);
            return static_cast<uint16_t>((mDecodeBytes[0] << 8) | mDecodeBytes[1]);
        };
        uint16_t cli = read16();
        uint16_t svr = read16();
        // The cast restores the sign that Serialize dropped: -1 travels as FF FF and comes back as
        // -1.
        int16_t id = static_cast<int16_t>(read16());
        // The body is the whole stream; the header's length is not consulted.
        size_t payloadLength = source.Length() - BodyPrefixLength;
        // The three reads above throw on a stream shorter than 6 bytes, so the subtraction cannot
        // go below zero. A 9-byte body leaves 3 payload bytes; a 6-byte body is a valid packet
        // with an empty payload.
        std::vector<uint8_t> payload(payloadLength);
        if (payloadLength) ReadExactly(source, payload.data(), payloadLength);
        auto packet = ReferencePool::Acquire<ProtoPacket>();
        packet->ProtoData = std::move(payload);
        packet->CliSyncID = cli;
        packet->SvrSyncID = svr;
        packet->ProtoID = id;
        result = PoolCast<Packet>(std::move(packet));
    } catch (const std::exception& e) {
        customErrorData = std::string(PacketErrorText);
        Log::Info("{0}{1}", PacketErrorText, e.what());
        result.reset();
    }
    // The header is released on success and on failure alike.
    header.reset();
    return result;
}

void NetworkChannelHelper::SendMessage(uint16_t clisyncID, uint16_t svrsyncID, int16_t protoID,
                                       std::vector<uint8_t> data) {
    if (!mNetworkChannel) {
        Log::Error("send msg at channel helper without a channel,clisyncID:{0},svrsyncID:{1},protoID:{2}", clisyncID,
                   svrsyncID, protoID);
        return;
    }
    auto type = mNetworkChannel->GetServiceType();
    // Only the two TCP kinds are refused here while unconnected; for the others the message goes
    // straight to the channel's Send.
    if ((type == ServiceType::Tcp || type == ServiceType::TcpWithSyncReceive) && !mNetworkChannel->Connected()) {
        Log::Error("send msg at channel not connected:{0},clisyncID:{1},svrsyncID:{2},protoID:{3}",
                   mNetworkChannel->Name(), clisyncID, svrsyncID, protoID);
        return;
    }
    auto packet = ReferencePool::Acquire<ProtoPacket>();
    packet->ProtoData = std::move(data);
    packet->CliSyncID = clisyncID;
    packet->SvrSyncID = svrsyncID;
    packet->ProtoID = protoID;
    mNetworkChannel->Send(PoolCast<Packet>(std::move(packet)));
}

// The callback gets a reference to the packet's own payload, which Clear frees, so a receiver that
// wants to keep the data must copy it.
void NetworkChannelHelper::Handle(const Sender&, Packet& packet) {
    auto* proto = dynamic_cast<ProtoPacket*>(&packet);
    if (!proto || !OnReceiveMessage) return;
    OnReceiveMessage(proto->CliSyncID, proto->SvrSyncID, proto->ProtoID, proto->ProtoData);
}

namespace {
// Network events are not addressed to one helper, so the channel pointer carried by the event is
// compared with this helper's own. Events of other channels, and any that arrive while no channel
// is bound, are ignored.
template <class E, class Cb>
void Forward(INetworkChannel* own, GameEventArgs& e, const Cb& callback) {
    auto* args = dynamic_cast<E*>(&e);
    if (!args || !own || args->NetworkChannel.get() != own) return;
    if (callback) callback(*args);
}
}  // namespace

void NetworkChannelHelper::OnNetworkConnected(const Sender&, GameEventArgs& e) {
    Forward<NetworkConnectedEventArgs>(mNetworkChannel, e, OnNetConnected);
}
void NetworkChannelHelper::OnNetworkClosed(const Sender&, GameEventArgs& e) {
    Forward<NetworkClosedEventArgs>(mNetworkChannel, e, OnNetClose);
}
void NetworkChannelHelper::OnNetworkMissHeartBeat(const Sender&, GameEventArgs& e) {
    Forward<NetworkMissHeartBeatEventArgs>(mNetworkChannel, e, OnMissHeartBeat);
}
void NetworkChannelHelper::OnNetworkError(const Sender&, GameEventArgs& e) {
    Forward<NetworkErrorEventArgs>(mNetworkChannel, e, OnNetError);
}
void NetworkChannelHelper::OnNetworkCustomError(const Sender&, GameEventArgs& e) {
    Forward<NetworkCustomErrorEventArgs>(mNetworkChannel, e, OnNetCustomError);
}

// Uses the same id as ProtoPacket::Id, which is what pairs this handler with those packets.
int ProtoPacketHandler::Id() const { return ProtoPacket::EventId(); }

void ProtoPacketHandler::Handle(const Sender& sender, Packet& packet) {
    if (mChannelHelper) mChannelHelper->Handle(sender, packet);
}

}  // namespace Vesk
