/*
 * Tests the UDP channel at three levels: against the dev server, against a raw socket that answers
 * with chosen bytes, and by handing datagrams straight to the decoder. A packet on the wire is a
 * 4-byte big-endian length followed by that many bytes, of which the first six hold the cli, svr
 * and proto numbers. Most malformed input costs just the datagram it came in and is reported as a
 * custom error, while a datagram too short for the length prefix stops receiving. The table test
 * sends a known good packet after each bad datagram to tell these two outcomes apart.
 */
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "app/dev/DevServer.h"
#include "net/UdpNetworkChannel.h"

using namespace Vesk;
using namespace Vesk::Framework;
using namespace Vesk::Test;
namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// A hand-driven UDP "server": the test reads what the channel sent and answers with raw bytes.
class RawUdpPeer {
public:
    // Bound to port 0, so the system picks a free port and Port() reads it back; several peers can
    // exist without clashing.
    RawUdpPeer() : socket(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        timeval tv{10, 0};  // bounded wait for the channel's datagram
        setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    int Port() const { return socket.local_endpoint().port(); }
    // Also records the sender in `client`, so it has to run before SendToClient, which has no
    // other way to learn the channel's address. A failed receive gives an empty vector, which
    // cannot equal the packet a test expects.
    std::vector<uint8_t> Receive() {
        std::vector<uint8_t> buf(65536);
        boost::system::error_code ec;
        size_t n = socket.receive_from(asio::buffer(buf), client, 0, ec);
        if (ec) return {};
        buf.resize(n);
        return buf;
    }
    void SendToClient(const std::vector<uint8_t>& bytes) { socket.send_to(asio::buffer(bytes), client); }

    // Declared before the socket because the socket is constructed on it and must be destroyed
    // first.
    asio::io_context io;
    udp::socket socket;
    udp::endpoint client;
};

}  // namespace

TEST(ChannelUdp, PacketsRoundTripThroughTheDevServer) {
    DevServer server(QuietDevServer(&DevServerOptions::udpPort));
    ASSERT_TRUE(server.Start());
    NetWorld world;
    auto [h, channel] = world.MakeChannel("udp", ServiceType::UDP);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->GetServiceType(), ServiceType::UDP);
    EXPECT_EQ(channel->HeartBeatInterval(), 0.0f) << "datagram channels start without heartbeats";
    channel->Connect("127.0.0.1", server.UdpPort(), std::string("user"));
    ASSERT_TRUE(world.StepUntil([&] { return world.connected == 1; }));
    EXPECT_TRUE(channel->Connected());
    EXPECT_EQ(std::any_cast<std::string>(world.connectUserData), "user");

    const std::vector<Received> sent = {
        {1, 10, 100, Bytes({'a', 'b', 'c'})},
        {2, 65535, -1, {}},
        {3, 0, 32767, std::vector<uint8_t>(2000, 0xEE)},
    };
    // All three go out in one datagram; the server answers one datagram per packet.
    for (const auto& p : sent) h->SendMessage(p.cli, p.svr, p.proto, p.data);
    ASSERT_TRUE(world.StepUntil([&] { return world.received.size() >= sent.size(); }));
    auto got = world.received;
    // The three answers are separate datagrams and UDP does not promise their order, so they are
    // sorted by cli, which the samples number 1 to 3.
    std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.cli < b.cli; });
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(got[i].svr, sent[i].svr);
        EXPECT_EQ(got[i].proto, sent[i].proto);
        EXPECT_EQ(got[i].data, sent[i].data);
    }
    // The two counters differ here because the three packets left in one datagram and came back in
    // three.
    EXPECT_EQ(channel->SentPacketCount(), 1) << "one datagram";
    EXPECT_EQ(channel->ReceivedPacketCount(), 3);
    EXPECT_TRUE(world.errors.empty());
}

TEST(ChannelUdp, MalformedDatagramsFromTheServer) {
    // `customErrors` and `errors` hold the exact reports expected, in order. `keepsReceiving` says
    // whether the good packet sent afterwards must still arrive.
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
        std::vector<std::string> customErrors;
        std::vector<int> errors;
        bool keepsReceiving;
    };
    const auto text = Bytes("twenty bytes of text");
    std::vector<uint8_t> noise(64);
    uint32_t x = 2463534242u;  // xorshift: the same "random" bytes every run
    // A fixed seed keeps a failure repeatable. The state is unsigned, so bits shifted out at the
    // top are simply dropped, and each step contributes its lowest byte.
    for (auto& b : noise) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    // The top bit of the first byte is the sign of the big-endian length, so setting it guarantees
    // a length that can never match the size.
    noise[0] = 0x9C;  // a negative length, whatever the generator gives
    auto twoPackets = WirePacket(4, 5, 6, Bytes({7}));
    for (auto b : WirePacket(8, 9, 8, Bytes({8}))) twoPackets.push_back(b);
    // Rebuilds the length as the channel reads it, so the expected message can quote it. The bytes
    // are widened to unsigned before shifting, and only the final value becomes signed.
    const auto noiseLength = static_cast<int32_t>((uint32_t(noise[0]) << 24) | (uint32_t(noise[1]) << 16) |
                                                  (uint32_t(noise[2]) << 8) | uint32_t(noise[3]));
    // Sizes in the messages leave out the 4-byte prefix. The 20-byte text makes a body of 6 + 20 =
    // 26, so claiming 50 more gives 76. The largest datagram is 4 + 6 + 10230 = 10240 bytes, and a
    // 12000-byte packet cut to that leaves 10236 of its 11996. In the two-byte body the length is
    // right, but the six bytes of numbers do not fit.
    const Case cases[] = {
        {"3-byte payload", WirePacket(4, 5, 6, Bytes({7, 8, 9})), {}, {}, true},
        {"largest datagram", WirePacket(4, 5, 6, std::vector<uint8_t>(10230, 1)), {}, {}, true},
        {"two packets in one datagram", twoPackets, {}, {}, true},
        {"length 50 too long",
         WirePacket(4, 5, 6, text, 26 + 50),
         {"udp receive want size:76 not equal actual size 26"},
         {},
         true},
        {"length 5 too short",
         WirePacket(4, 5, 6, text, 26 - 5),
         {"udp receive want size:21 not equal actual size 26"},
         {},
         true},
        {"64 random bytes",
         noise,
         {"udp receive want size:" + std::to_string(noiseLength) + " not equal actual size 60"},
         {},
         true},
        // The kernel keeps what fits the receive buffer: the rest is refused, not delivered cut.
        {"12000-byte packet",
         WirePacket(4, 5, 6, std::vector<uint8_t>(11990, 2)),
         {"udp receive want size:11996 not equal actual size 10236"},
         {},
         true},
        {"three bytes", Bytes({0, 0, 0}), {"DeserializePacketHeader error"}, {7}, false},
        {"body of two bytes", Bytes({0, 0, 0, 2, 1, 2}), {"DeserializePacket error"}, {}, true},
        {"empty datagram", {}, {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new peer and world for each case keep errors and the stopped state of one case out of
        // the next.
        RawUdpPeer peer;
        NetWorld world;
        auto h = world.MakeHelper();
        auto channel = world.network->CreateNetworkChannel("udp", ServiceType::UDP, h);
        channel->Connect("127.0.0.1", peer.Port());
        ASSERT_TRUE(world.StepUntil([&] { return world.connected == 1; }));
        // The peer cannot speak first, since it learns the channel's port from this datagram. The
        // step after it is what sends the queued message.
        h->SendMessage(1, 1, 1, {});
        world.Step();
        ASSERT_EQ(peer.Receive(), WirePacket(1, 1, 1, {}));
        peer.SendToClient(c.datagram);
        // A good packet after the case shows whether the channel still receives.
        peer.SendToClient(WirePacket(9, 9, 9, Bytes({1})));
        // The cases use cli 4 and 8, so 9 can only be the packet sent after the datagram under
        // test.
        auto done = [&] { return !world.received.empty() && world.received.back().cli == 9; };
        if (c.keepsReceiving) {
            ASSERT_TRUE(world.StepUntil(done));
        } else {
            ASSERT_TRUE(world.StepUntil([&] { return !world.errors.empty(); }));
            // Nothing after the fault is read; give the good packet a few frames to show up.
            for (int i = 0; i < 20; ++i) world.Step();
            EXPECT_FALSE(done());
        }
        // Whole lists are compared, so a repeated or additional report fails the case just as a
        // missing one does.
        EXPECT_EQ(world.customErrors, c.customErrors);
        std::vector<int> codes;
        for (auto& e : world.errors) codes.push_back(e.code);
        EXPECT_EQ(codes, c.errors);
        if (std::string(c.name) == "3-byte payload") {
            ASSERT_GE(world.received.size(), 1u);
            EXPECT_EQ(world.received[0].data, Bytes({7, 8, 9}));
            EXPECT_EQ(world.received[0].proto, 6);
        }
        // Nothing but the good packets reaches the game.
        size_t delivered = world.received.size() - (c.keepsReceiving ? 1 : 0);
        // An empty datagram raises no error but holds no packet either, so it belongs with the
        // cases that deliver nothing.
        if (c.customErrors.empty() && c.errors.empty() && !c.datagram.empty())
            EXPECT_EQ(delivered, std::string(c.name) == "two packets in one datagram" ? 2u : 1u);
        else
            EXPECT_EQ(delivered, 0u);
        if (!c.errors.empty()) {
            EXPECT_EQ(world.errors[0].message, "Packet header is invalid.");
        }
    }
}

TEST(ChannelUdp, SendAndConnectFailures) {
    NetWorld world;
    auto [h, channel] = world.MakeChannel("udp", ServiceType::UDP);
    // Sent before any connect, so it fails with code 4. It comes first in the list because errors
    // are reported in the order they were raised.
    h->SendMessage(1, 2, 3, {});
    channel->Connect("not an address", 1);
    ASSERT_TRUE(world.StepUntil([&] { return world.errors.size() == 2; }));
    EXPECT_EQ(world.errors[0].code, 4);
    EXPECT_EQ(world.errors[0].message, "You must connect first.");
    EXPECT_EQ(world.errors[1].code, 1);
    EXPECT_EQ(world.errors[1].message, "Not supported address family 'Unknown'.");
    EXPECT_FALSE(channel->Connected());
}

TEST(ChannelUdp, CloseRaisesClosedAndReconnectWorks) {
    DevServer server(QuietDevServer(&DevServerOptions::udpPort));
    ASSERT_TRUE(server.Start());
    NetWorld world;
    auto [h, channel] = world.MakeChannel("udp", ServiceType::UDP);
    // The world's counts add up over both rounds while the channel's sent count starts again,
    // which is why one is compared with `round` and the other with 0.
    for (int round = 1; round <= 2; ++round) {
        channel->Connect("127.0.0.1", server.UdpPort());
        ASSERT_TRUE(world.StepUntil([&] { return world.connected == round; }));
        h->SendMessage(static_cast<uint16_t>(round), 0, 0, Bytes({1}));
        ASSERT_TRUE(world.StepUntil([&] { return world.received.size() == static_cast<size_t>(round); }));
        channel->Close();
        // One frame is enough for the closed notification. Unlike the WebSocket channel, this one
        // raises it for a close by the client too.
        world.Step();
        EXPECT_EQ(world.closed, round);
        EXPECT_FALSE(channel->Connected());
        EXPECT_EQ(channel->SentPacketCount(), 0);
    }
}

TEST(ChannelUdp, ReceiveDecodingWithoutSocket) {
    NetWorld world;
    auto h = world.MakeHelper();
    // Built directly, without the network component or a Connect, so ReceiveDatagram can be called
    // with chosen bytes and the handlers below see the reports at once.
    auto channel = std::make_shared<UdpNetworkChannel>("decode", h);
    std::vector<std::string> custom;
    std::vector<int> errors;
    channel->NetworkChannelCustomError = [&](NetworkChannelBase&, const std::any& d) {
        custom.push_back(std::any_cast<std::string>(d));
    };
    channel->NetworkChannelError = [&](NetworkChannelBase&, NetworkErrorCode c, int, const std::string&) {
        errors.push_back(static_cast<int>(c));
    };
    EXPECT_TRUE(channel->ReceiveDatagram(WirePacket(1, 2, 3, Bytes({4, 5, 6}))));
    EXPECT_EQ(channel->QueuedReceiveCount(), 1u);
    // The result tells whether to go on receiving, not whether the datagram was accepted: the
    // oversized one further down is refused and still returns true.
    EXPECT_FALSE(channel->ReceiveDatagram(Bytes({1})));
    EXPECT_EQ(errors, std::vector<int>{7});
    EXPECT_EQ(custom, std::vector<std::string>{"DeserializePacketHeader error"});
    // A datagram over the limit is taken as the kernel would have cut it, even when its first
    // packet happens to end exactly at the cut.
    custom.clear();
    // The first packet fills 10240 bytes exactly and the second adds 10. The error therefore says
    // 10236 wanted and 10250 - 4 = 10246 present, and the first packet is not queued on its own.
    auto exact = WirePacket(1, 2, 3, std::vector<uint8_t>(10230, 0));
    for (auto b : WirePacket(1, 2, 3, {})) exact.push_back(b);
    EXPECT_TRUE(channel->ReceiveDatagram(exact));
    EXPECT_EQ(custom, std::vector<std::string>{"udp receive want size:10236 not equal actual size 10246"});
    // Still the one packet from the first call; neither refused datagram added to the queue.
    EXPECT_EQ(channel->QueuedReceiveCount(), 1u);
    // No component owns this channel, so the test shuts it down itself, before the vectors
    // captured by the handlers are destroyed.
    channel->Shutdown();
}
