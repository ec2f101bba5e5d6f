/*
 * Checks how the socket channels treat host names and failed connects, mostly by running the same
 * steps over a table of the TCP, UDP and KCP kinds. A table row pairs a channel kind with the dev
 * server option and port getter it needs, so one loop body can start a matching server or find a
 * port that refuses. NetWorld collects what a channel reports while the test steps frames, and the
 * assertions read those counts and lists.
 */
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "app/dev/DevServer.h"

using namespace Vesk;
using namespace Vesk::Framework;
using namespace Vesk::Test;

namespace {

// Pointers to members let a loop pick the option to hand to QuietDevServer and the getter to call
// on the server it started.
struct Kind {
    ServiceType type;
    std::optional<int> DevServerOptions::*option;
    int (DevServer::*port)() const;
};

const Kind kKinds[] = {
    {ServiceType::Tcp, &DevServerOptions::tcpPort, &DevServer::TcpPort},
    {ServiceType::TcpWithSyncReceive, &DevServerOptions::tcpPort, &DevServer::TcpPort},
    {ServiceType::UDP, &DevServerOptions::udpPort, &DevServer::UdpPort},
    {ServiceType::KCP, &DevServerOptions::kcpPort, &DevServer::KcpPort},
};

}  // namespace

// A loopback name resolves (without blocking the frame) instead of failing as an address family.
TEST(ChannelNames, LocalhostResolvesForEveryKind) {
    for (const auto& kind : kKinds) {
        SCOPED_TRACE(ToString(kind.type));
        DevServer server(QuietDevServer(kind.option));
        ASSERT_TRUE(server.Start());
        NetWorld world;
        auto [h, channel] = world.MakeChannel("named", kind.type);
        channel->Connect("localhost", (server.*kind.port)());
        // Waiting for either outcome ends the wait as soon as an error arrives, so the next line
        // can print its text.
        ASSERT_TRUE(world.StepUntil([&] { return world.connected == 1 || !world.errors.empty(); }));
        // The streamed operand is evaluated only when the assertion fails, so errors[0] is not
        // touched while the list is empty.
        ASSERT_TRUE(world.errors.empty()) << world.errors[0].message;
        h->SendMessage(1, 2, 3, Bytes({4}));
        ASSERT_TRUE(world.StepUntil([&] { return world.received.size() == 1; }));
        EXPECT_EQ(world.received[0].data, Bytes({4}));
        channel->Close();
    }
}

TEST(ChannelNames, ACloseWhileResolvingWins) {
    DevServer server(QuietDevServer(&DevServerOptions::udpPort));
    ASSERT_TRUE(server.Start());
    NetWorld world;
    auto [h, channel] = world.MakeChannel("named", ServiceType::UDP);
    channel->Connect("localhost", server.UdpPort());
    // No frame is stepped between the connect and this close, so the lookup's result has not been
    // handled yet.
    channel->Close();
    // Another connect afterwards is the one that counts.
    channel->Connect("127.0.0.1", server.UdpPort());
    ASSERT_TRUE(world.StepUntil([&] { return world.connected == 1; }));
    // Extra frames give a late "localhost" result time to show up; it would raise the count to 2
    // or add an error.
    for (int i = 0; i < 20; ++i) world.Step();
    EXPECT_EQ(world.connected, 1);
    EXPECT_TRUE(world.errors.empty());
}

// Socket failures reach the game as a sentence naming the peer, without library source paths.
TEST(ChannelNames, SocketErrorsReadAsSentences) {
    for (const auto& kind : kKinds) {
        SCOPED_TRACE(ToString(kind.type));
        const int port = JustFreedPort(kind.option, kind.port);
        NetWorld world;
        auto [h, channel] = world.MakeChannel("refused", kind.type);
        channel->Connect("127.0.0.1", port);
        // Datagram kinds learn of the refusal when something they sent bounces.
        ASSERT_TRUE(world.StepUntil([&] {
            // The predicate sends on each poll once connected, because a datagram channel counts
            // as connected before the peer has answered anything.
            if (channel->Connected()) h->SendMessage(1, 1, 1, {});
            return !world.errors.empty();
        }));
        const auto& message = world.errors[0].message;
        EXPECT_EQ(message, "Connection refused to 127.0.0.1:" + std::to_string(port));
        EXPECT_EQ(message.find(".hpp"), std::string::npos);
        channel->Close();
    }
}
