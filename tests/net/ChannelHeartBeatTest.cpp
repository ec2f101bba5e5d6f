#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "app/dev/DevServer.h"

using namespace Vesk;
using namespace Vesk::Framework;
using namespace Vesk::Test;

namespace {

// Four heartbeat intervals: a channel that hears nothing misses the second, third and fourth
// beat; one that hears back between beats misses none.
struct HeartBeatCase {
    const char* name;
    bool hearsBack;
    std::vector<int> misses;
};
const HeartBeatCase HeartBeatCases[] = {{"silent", false, {1, 2, 3}}, {"hearing back", true, {}}};

}  // namespace

// Heartbeats on a fixed-step clock: interval 1 s, frames of 0.25 s.
TEST(ChannelHeartBeat, SilentChannelMissesOneTwoThreeBusyChannelNone) {
    for (const auto& c : HeartBeatCases) {
        SCOPED_TRACE(c.name);
        NetWorld world;
        auto h = world.MakeHelper();
        int beats = 0;
        h->DoSendHeartBeat = [&] { return ++beats > 0; };
        auto channel = std::make_shared<FakeChannel>("hb", h, ServiceType::UDP);
        std::vector<int> misses;
        channel->NetworkChannelMissHeartBeat = [&](NetworkChannelBase&, int n) { misses.push_back(n); };
        channel->SetHeartBeatInterval(1.0f);
        channel->connected = true;
        for (int frame = 1; frame <= 16; ++frame) {  // 4 intervals
            if (c.hearsBack && frame % 4 == 2) channel->PacketArrived();
            channel->UpdateHeartBteat(0.25f);
        }
        EXPECT_EQ(beats, 4);
        EXPECT_EQ(misses, c.misses);
        channel->Shutdown();
    }
}

TEST(ChannelHeartBeat, OffWhenIntervalIsZeroAndNoMissWhenNothingWasSent) {
    NetWorld world;
    auto h = world.MakeHelper();
    int beats = 0;
    h->DoSendHeartBeat = [&] {
        ++beats;
        return false;
    };
    auto channel = std::make_shared<FakeChannel>("hb", h, ServiceType::UDP);
    int misses = 0;
    channel->NetworkChannelMissHeartBeat = [&](NetworkChannelBase&, int) { ++misses; };
    channel->connected = true;
    channel->SetHeartBeatInterval(0.0f);
    for (int i = 0; i < 10; ++i) channel->UpdateHeartBteat(10.0f);
    EXPECT_EQ(beats, 0);
    channel->SetHeartBeatInterval(1.0f);
    for (int i = 0; i < 5; ++i) channel->UpdateHeartBteat(1.0f);
    EXPECT_EQ(beats, 5);
    EXPECT_EQ(misses, 0) << "a heartbeat that was not sent is not missed";
    channel->Shutdown();
}

TEST(ChannelHeartBeat, ResetOnReceiveFlagAlsoRestartsTheClock) {
    NetWorld world;
    auto h = world.MakeHelper();
    h->DoSendHeartBeat = [] { return true; };
    auto channel = std::make_shared<FakeChannel>("hb", h, ServiceType::UDP);
    channel->connected = true;
    channel->SetHeartBeatInterval(1.0f);
    channel->UpdateHeartBteat(0.75f);
    channel->PacketArrived();
    EXPECT_FLOAT_EQ(channel->HeartBeatElapseSeconds(), 0.75f);
    channel->SetResetHeartBeatElapseSecondsWhenReceivePacket(true);
    channel->PacketArrived();
    EXPECT_FLOAT_EQ(channel->HeartBeatElapseSeconds(), 0.0f);
    channel->Shutdown();
}

// The same on a real UDP channel: a server that never answers, and the dev server echoing each
// heartbeat. Frames advance a fixed 0.25 s; the echo is awaited without advancing the clock.
TEST(ChannelHeartBeat, RealChannelSilentAndBusyServers) {
    for (const auto& c : HeartBeatCases) {
        SCOPED_TRACE(c.name);
        DevServer server(QuietDevServer(&DevServerOptions::udpPort));
        ASSERT_TRUE(server.Start());
        boost::asio::io_context io;
        boost::asio::ip::udp::socket silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        int port = c.hearsBack ? server.UdpPort() : silent.local_endpoint().port();

        NetWorld world;
        auto h = world.MakeHelper();
        int beats = 0;
        h->DoSendHeartBeat = [&] {
            ++beats;
            h->SendMessage(0, 0, 0, {});
            return true;
        };
        auto channel = world.network->CreateNetworkChannel("hb", ServiceType::UDP, h);
        channel->SetHeartBeatInterval(1.0f);
        channel->Connect("127.0.0.1", port);
        ASSERT_TRUE(world.StepUntil([&] { return world.connected == 1; }));
        for (int frame = 0; frame < 16; ++frame) {
            int before = beats;
            world.Step(0.25f);
            if (c.hearsBack && beats > before) {
                // The heartbeat goes out in the next frame; its echo comes back before the clock moves.
                size_t want = world.received.size() + 1;
                ASSERT_TRUE(world.StepUntil([&] { return world.received.size() >= want; }));
            }
        }
        world.Step();
        EXPECT_EQ(beats, 4);
        EXPECT_EQ(world.misses, c.misses);
    }
}
