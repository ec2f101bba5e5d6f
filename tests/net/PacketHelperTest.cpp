/*
 * These tests pin down how NetworkChannelHelper turns packets into bytes and back, and how it
 * connects a channel to the event queue and to the callbacks. The layout tests serialize pooled
 * packets, compare the bytes with hand-written ones, and decode header and body from separate
 * streams, as two reads would supply them. The helper tests use a NetWorld, whose event component
 * holds the subscriptions and delivers fired events on Update, and FakeChannel, whose connected
 * flag is set by hand. Pool counts are compared with a starting value, because the pools are
 * shared by the whole process.
 */
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "framework/CaptureLogSink.h"
#include "framework/MemoryStream.h"
#include "net/PacketHeader.h"
#include "net/ProtoPacketHandler.h"

using namespace Vesk;
using namespace Vesk::Framework;
using namespace Vesk::Test;

namespace {

// The packet comes from the reference pool and is handed over as its base type, which is what
// Serialize takes. Whoever receives the reference decides when the packet goes back.
PoolRef<Packet> MakePacket(uint16_t cli, uint16_t svr, int16_t proto, std::vector<uint8_t> data) {
    auto p = ReferencePool::Acquire<ProtoPacket>();
    p->CliSyncID = cli;
    p->SvrSyncID = svr;
    p->ProtoID = proto;
    p->ProtoData = std::move(data);
    return PoolCast<Packet>(std::move(p));
}

std::vector<uint8_t> SerializeOne(NetworkChannelHelper& h, uint16_t cli, uint16_t svr, int16_t proto,
                                  std::vector<uint8_t> data) {
    MemoryStream s(16);
    EXPECT_TRUE(h.Serialize(MakePacket(cli, svr, proto, std::move(data)), s));
    return {s.Bytes().begin(), s.Bytes().end()};
}

// Writing leaves the position behind the last byte, so it is set back to 0 for the decoder to
// start at the first one.
MemoryStream StreamOf(const std::vector<uint8_t>& bytes) {
    MemoryStream s;
    s.Write(bytes);
    s.SetPosition(0);
    return s;
}

}  // namespace

TEST(PacketLayout, SerializeWritesBigEndianPrefixThenPayload) {
    NetworkChannelHelper h;
    struct Case {
        const char* name;
        uint16_t cli, svr;
        int16_t proto;
        size_t payload;
        std::vector<uint8_t> prefix;
    };
    // The length field counts the six id bytes plus the payload but not its own four bytes. A
    // payload of 100 gives 106, or 0x6A, and 300 gives 306, or 0x0132, which shows the byte order
    // across two bytes. Protocol id -32768 goes out as its two's complement pattern 0x8000.
    const Case cases[] = {
        {"empty payload", 1, 2, 3, 0, Bytes({0, 0, 0, 6, 0, 1, 0, 2, 0, 3})},
        {"100-byte payload", 0x1234, 0xABCD, 0x0102, 100, Bytes({0, 0, 0, 0x6A, 0x12, 0x34, 0xAB, 0xCD, 1, 2})},
        {"all ones", 0xFFFF, 0xFFFF, -1, 1, Bytes({0, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"length above 255", 0, 0, -32768, 300, Bytes({0, 0, 0x01, 0x32, 0, 0, 0, 0, 0x80, 0x00})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> payload(c.payload);
        // Multiplying by 7 and cutting to a byte gives neighbouring bytes different values (0, 7,
        // 14 and so on), so a shifted or swapped payload would not compare equal.
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
        auto wire = SerializeOne(h, c.cli, c.svr, c.proto, payload);
        ASSERT_EQ(wire.size(), 10 + c.payload);
        EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + 10), c.prefix);
        EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 10, wire.end()), payload);
    }
}

TEST(PacketLayout, PacketsAppendToTheSameStreamBackToBack) {
    NetworkChannelHelper h;
    // The second packet must begin right after the first one's 11 bytes, giving 21 in total.
    // Serialize therefore has to append at the end of the stream without clearing it or rewinding.
    MemoryStream s(4);
    ASSERT_TRUE(h.Serialize(MakePacket(1, 1, 1, Bytes({0xAA})), s));
    ASSERT_TRUE(h.Serialize(MakePacket(2, 2, 2, {}), s));
    auto expected = WirePacket(1, 1, 1, Bytes({0xAA}));
    auto second = WirePacket(2, 2, 2, {});
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(std::vector<uint8_t>(s.Bytes().begin(), s.Bytes().end()), expected);
}

TEST(PacketLayout, SerializeReturnsThePacketToThePool) {
    NetworkChannelHelper h;
    auto& pool = ReferencePool::Collection<ProtoPacket>();
    size_t using0 = pool.UsingCount();
    MemoryStream s;
    auto p = MakePacket(1, 2, 3, Bytes({1, 2, 3}));
    EXPECT_EQ(pool.UsingCount(), using0 + 1);
    // Serialize takes over the reference, so the packet must be back in the pool by the time it
    // returns, with no release by the caller.
    ASSERT_TRUE(h.Serialize(std::move(p), s));
    EXPECT_EQ(pool.UsingCount(), using0);
}

TEST(PacketLayout, RoundTripKeepsIdsAndPayload) {
    NetworkChannelHelper h;
    struct Case {
        uint16_t cli, svr;
        int16_t proto;
        std::vector<uint8_t> payload;
    };
    // The values sit at the edges of the id types: zero, 65535 for the unsigned ids, and -1 and
    // 32767 for the signed protocol id. The empty payload checks that a body of just the ids is
    // complete.
    const Case cases[] = {
        {0, 0, 0, {}},
        {65535, 65535, -1, Bytes({1, 2, 3})},
        {7, 9, 32767, std::vector<uint8_t>(4096, 0x5A)},
    };
    for (const auto& c : cases) {
        auto wire = SerializeOne(h, c.cli, c.svr, c.proto, c.payload);
        auto s = StreamOf(wire);
        std::any err;
        auto header = h.DeserializePacketHeader(s, err);
        ASSERT_TRUE(header);
        EXPECT_FALSE(err.has_value());
        // The length is read here because the header is moved into DeserializePacket below and
        // can't be used afterwards.
        EXPECT_EQ(header->GetPacketLength(), static_cast<int>(6 + c.payload.size()));
        // The body decoder expects a stream that starts at the ids, so the four length bytes are
        // cut off first.
        auto body = StreamOf(std::vector<uint8_t>(wire.begin() + 4, wire.end()));
        auto packet = h.DeserializePacket(std::move(header), body, err);
        ASSERT_TRUE(packet);
        EXPECT_FALSE(err.has_value());
        // Casting to a reference throws if the decoder built another packet type, which fails the
        // test instead of reading wrong fields.
        auto& proto = dynamic_cast<ProtoPacket&>(*packet);
        EXPECT_EQ(proto.CliSyncID, c.cli);
        EXPECT_EQ(proto.SvrSyncID, c.svr);
        EXPECT_EQ(proto.ProtoID, c.proto);
        EXPECT_EQ(proto.ProtoData, c.payload);
        EXPECT_EQ(proto.Id(), ProtoPacket::EventId());
    }
}

TEST(PacketLayout, WireIdsDecodeAsUnsignedSyncIdsAndSignedProtocolId) {
    NetworkChannelHelper h;
    // The same bits read differently by field: 0x8000 must become 32768 as a sync id, while 0xFFFF
    // must become -1 as a protocol id. Six bytes is the shortest valid body and leaves the payload
    // empty. The null header shows that decoding the body does not depend on one.
    auto body = StreamOf(Bytes({0xFF, 0xFF, 0x80, 0x00, 0xFF, 0xFF}));
    std::any err;
    auto packet = h.DeserializePacket(nullptr, body, err);
    ASSERT_TRUE(packet);
    auto& proto = dynamic_cast<ProtoPacket&>(*packet);
    EXPECT_EQ(proto.CliSyncID, 65535);
    EXPECT_EQ(proto.SvrSyncID, 32768);
    EXPECT_EQ(proto.ProtoID, -1);
    EXPECT_TRUE(proto.ProtoData.empty());
}

TEST(PacketLayout, DecodeFailuresGiveCustomErrorDataAndAnInfoLine) {
    ScopedLogCapture cap;
    NetworkChannelHelper h;
    struct Case {
        const char* name;
        bool header;
        std::vector<uint8_t> bytes;
        const char* text;
    };
    // Each non-empty input is one byte short of the minimum: three of the four length bytes, and
    // five of the six id bytes.
    const Case cases[] = {
        {"no length bytes", true, {}, "DeserializePacketHeader error"},
        {"three length bytes", true, Bytes({0, 0, 6}), "DeserializePacketHeader error"},
        {"empty body", false, {}, "DeserializePacket error"},
        {"five body bytes", false, Bytes({0, 1, 0, 2, 0}), "DeserializePacket error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cap->Clear();
        auto s = StreamOf(c.bytes);
        // A leftover value is planted so that the check below proves the decoder replaced it, not
        // merely that something was there.
        std::any err = std::string("stale");
        bool none = c.header ? !h.DeserializePacketHeader(s, err) : !h.DeserializePacket(nullptr, s, err);
        EXPECT_TRUE(none);
        ASSERT_TRUE(err.has_value());
        EXPECT_EQ(std::any_cast<std::string>(err), c.text);
        auto lines = cap->Messages(LogLevel::Info);
        ASSERT_EQ(lines.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. The longer length checked next shows that detail follows it.
        EXPECT_EQ(lines[0].rfind(c.text, 0), 0u) << lines[0];
        EXPECT_GT(lines[0].size(), std::string(c.text).size()) << "the failure's message follows the text";
    }
}

TEST(PacketLayout, DeserializePacketGivesTheHeaderBackEvenOnFailure) {
    NetworkChannelHelper h;
    auto& pool = ReferencePool::Collection<PacketHeader>();
    // Six zero bytes decode to a packet, while a single byte fails. Both paths must release the
    // header that was passed in.
    for (auto bytes : {Bytes({0, 0, 0, 0, 0, 0}), Bytes({0})}) {
        auto hs = StreamOf(Bytes({0, 0, 0, 6}));
        std::any err;
        auto header = h.DeserializePacketHeader(hs, err);
        // Counted while the test still holds the header, so giving it back must lower the number
        // by exactly one.
        size_t using1 = pool.UsingCount();
        auto body = StreamOf(bytes);
        h.DeserializePacket(std::move(header), body, err);
        EXPECT_EQ(pool.UsingCount(), using1 - 1);
    }
}

TEST(PacketHelper, HeaderLengthAndHeartBeatWithoutCallback) {
    NetworkChannelHelper h;
    EXPECT_EQ(h.PacketHeaderLength(), 4);
    EXPECT_FALSE(h.SendHeartBeat());
    int calls = 0;
    // The callback returns true on its first call and false on the second, so the two results show
    // that its answer is passed through and not replaced by a fixed value.
    h.DoSendHeartBeat = [&] { return ++calls == 1; };
    EXPECT_TRUE(h.SendHeartBeat());
    EXPECT_FALSE(h.SendHeartBeat());
    EXPECT_EQ(calls, 2);
}

TEST(PacketHelper, HandleDeliversToLuaOrDropsSilently) {
    NetWorld world;
    auto h = world.MakeHelper();
    auto p = MakePacket(5, 6, -7, Bytes({9}));
    ProtoPacketHandler handler(h.get());
    EXPECT_EQ(handler.Id(), ProtoPacket::EventId());
    // Handle takes the packet by reference and the test keeps ownership, which is why the same
    // packet can be handled again after the callback is removed.
    handler.Handle({}, *p);
    ASSERT_EQ(world.received.size(), 1u);
    EXPECT_EQ(world.received[0].cli, 5);
    EXPECT_EQ(world.received[0].svr, 6);
    EXPECT_EQ(world.received[0].proto, -7);
    EXPECT_EQ(world.received[0].data, Bytes({9}));
    h->OnReceiveMessage = nullptr;
    handler.Handle({}, *p);
    EXPECT_EQ(world.received.size(), 1u);
}

TEST(PacketHelper, InitializeRegistersHandlerAndSubscribesShutdownUndoes) {
    NetWorld world;
    auto h = world.MakeHelper();
    const int ids[] = {NetworkConnectedEventArgs::EventId(), NetworkClosedEventArgs::EventId(),
                       NetworkMissHeartBeatEventArgs::EventId(), NetworkErrorEventArgs::EventId(),
                       NetworkCustomErrorEventArgs::EventId()};
    // Constructing the channel is enough to attach the helper: its channel pointer is set and one
    // handler is subscribed for each of the five network events. No separate call is made.
    auto channel = std::make_shared<FakeChannel>("a", h, ServiceType::UDP);
    EXPECT_EQ(h->mNetworkChannel, channel.get());
    for (int id : ids) EXPECT_EQ(world.events->Count(id), 1u);
    // A second helper on its own channel subscribes alongside.
    auto h2 = world.MakeHelper();
    auto other = std::make_shared<FakeChannel>("b", h2, ServiceType::UDP);
    for (int id : ids) EXPECT_EQ(world.events->Count(id), 2u);
    // Shutdown must remove only this helper's handlers. The counts go from 2 to 1, not to 0, so
    // the second channel keeps receiving its events.
    channel->Shutdown();
    EXPECT_EQ(h->mNetworkChannel, nullptr);
    for (int id : ids) EXPECT_EQ(world.events->Count(id), 1u);
    other->Shutdown();
}

TEST(PacketHelper, EventsOfAnotherChannelAreIgnored) {
    NetWorld world;
    auto mine = world.MakeHelper();
    auto channel = std::make_shared<FakeChannel>("mine", mine, ServiceType::UDP);
    // This helper is made without callbacks, so anything recorded in the world can only have come
    // through the first helper.
    auto theirsHelper = std::make_shared<NetworkChannelHelper>();
    auto theirs = std::make_shared<FakeChannel>("theirs", theirsHelper, ServiceType::UDP);
    world.events->Fire(Sender{}, NetworkConnectedEventArgs::Create(theirs, std::string("x")));
    world.events->Fire(Sender{}, NetworkClosedEventArgs::Create(theirs));
    world.events->Fire(Sender{}, NetworkMissHeartBeatEventArgs::Create(theirs, 2));
    world.events->Fire(Sender{}, NetworkErrorEventArgs::Create(theirs, NetworkErrorCode::SendError, 0, "x"));
    world.events->Fire(Sender{}, NetworkCustomErrorEventArgs::Create(theirs, std::string("x")));
    // Fired events wait in the queue until Update, so the checks mean nothing before this call.
    world.events->Update();
    EXPECT_EQ(world.connected + world.closed, 0);
    EXPECT_TRUE(world.misses.empty());
    EXPECT_TRUE(world.errors.empty());
    EXPECT_TRUE(world.customErrors.empty());

    // The same five events for the helper's own channel must get through. Without this half, a
    // helper that ignored everything would pass the checks above.
    world.events->Fire(Sender{}, NetworkConnectedEventArgs::Create(channel, std::string("u")));
    world.events->Fire(Sender{}, NetworkClosedEventArgs::Create(channel));
    world.events->Fire(Sender{}, NetworkMissHeartBeatEventArgs::Create(channel, 2));
    world.events->Fire(Sender{}, NetworkErrorEventArgs::Create(channel, NetworkErrorCode::SendError, 3, "boom"));
    world.events->Fire(Sender{}, NetworkCustomErrorEventArgs::Create(channel, std::string("custom")));
    world.events->Update();
    EXPECT_EQ(world.connected, 1);
    EXPECT_EQ(std::any_cast<std::string>(world.connectUserData), "u");
    EXPECT_EQ(world.closed, 1);
    EXPECT_EQ(world.misses, std::vector<int>{2});
    ASSERT_EQ(world.errors.size(), 1u);
    // SendError has the numeric value 4, and the callback receives it unchanged along with the
    // socket code and text.
    EXPECT_EQ(world.errors[0].code, 4);
    EXPECT_EQ(world.errors[0].socketErrorCode, 3);
    EXPECT_EQ(world.errors[0].message, "boom");
    EXPECT_EQ(world.customErrors, std::vector<std::string>{"custom"});
    channel->Shutdown();
    theirs->Shutdown();
}

TEST(PacketHelper, SendOnUnconnectedTcpKindOnlyLogs) {
    for (auto type : {ServiceType::Tcp, ServiceType::TcpWithSyncReceive}) {
        // A new world and log capture for each service type keep one round's subscriptions and log
        // lines out of the next.
        NetWorld world;
        ScopedLogCapture cap;
        auto h = world.MakeHelper();
        auto channel = std::make_shared<FakeChannel>("tcp main", h, type);
        h->SendMessage(1, 65535, -2, Bytes({1}));
        // The logged ids keep their signedness: 65535 for the unsigned sync id and -2 for the
        // protocol id.
        EXPECT_TRUE(cap->Contains(LogLevel::Error,
                                  "send msg at channel not connected:tcp main,clisyncID:1,svrsyncID:65535,protoID:-2"));
        EXPECT_EQ(channel->QueuedSendCount(), 0u);
        // With the flag set, the same helper queues the packet. FakeChannel has no transport to
        // drain the queue, so the count stays at 1.
        channel->connected = true;
        h->SendMessage(1, 2, 3, {});
        EXPECT_EQ(channel->QueuedSendCount(), 1u);
        channel->Shutdown();
    }
}

TEST(PacketHelper, OtherKindsLeaveTheConnectedCheckToTheChannel) {
    NetWorld world;
    auto h = world.MakeHelper();
    auto channel = std::make_shared<FakeChannel>("u", h, ServiceType::UDP);
    // The channel is built directly, not through the network component, so the test installs its
    // own error callback. It writes to the world's list at once, and no event update is needed
    // before the checks.
    channel->NetworkChannelError = [&](NetworkChannelBase&, NetworkErrorCode code, int sock, const std::string& m) {
        world.errors.push_back({static_cast<int>(code), sock, m});
    };
    // For UDP the helper passes the packet on even though the channel is unconnected. The channel
    // itself refuses it and reports code 4, where the TCP kinds above produce only a log line from
    // the helper.
    h->SendMessage(1, 2, 3, {});
    ASSERT_EQ(world.errors.size(), 1u);
    EXPECT_EQ(world.errors[0].code, 4);
    EXPECT_EQ(world.errors[0].message, "You must connect first.");
    channel->Shutdown();
}
