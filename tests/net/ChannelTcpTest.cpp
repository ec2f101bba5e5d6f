#include <gtest/gtest.h>
#include <optional>

#include "NetTestSupport.h"
#include "app/dev/DevServer.h"

using namespace Vesk;
using namespace Vesk::Framework;
using namespace Vesk::Test;

TEST(ChannelTcp, BothKindsRoundTripAndSeeTheServerGo) {
    for (auto type : {ServiceType::Tcp, ServiceType::TcpWithSyncReceive}) {
        SCOPED_TRACE(ToString(type));
        std::optional<DevServer> server(std::in_place, QuietDevServer(&DevServerOptions::tcpPort));
        ASSERT_TRUE(server->Start());
        NetWorld world;
        auto h = world.MakeHelper();
        auto channel = world.network->CreateNetworkChannel("tcp", type, h);
        ASSERT_TRUE(channel);
        EXPECT_EQ(channel->GetServiceType(), type);
        EXPECT_EQ(channel->HeartBeatInterval(), 30.0f);
        channel->Connect("127.0.0.1", server->TcpPort(), 42);
        ASSERT_TRUE(world.StepUntil([&] { return world.connected == 1; }));
        EXPECT_EQ(std::any_cast<int>(world.connectUserData), 42);

        const std::vector<Received> sent = {
            {1, 2, 3, {}},
            {65535, 65535, -1, Bytes({1, 2, 3})},
            {7, 8, 9, std::vector<uint8_t>(100000, 0x42)},
        };
        SendAll(*h, sent);
        ASSERT_TRUE(world.StepUntil([&] { return world.received.size() == sent.size(); }));
        ExpectReceived(world.received, sent);
        EXPECT_EQ(channel->ReceivedPacketCount(), 3);

        server.reset();  // the server goes away: an ordinary close
        ASSERT_TRUE(world.StepUntil([&] { return world.closed == 1; }));
        EXPECT_FALSE(channel->Connected());
        EXPECT_TRUE(world.errors.empty());
    }
}

TEST(ChannelTcp, ConnectRefusedIsErrorThree) {
    const int port = JustFreedPort(&DevServerOptions::tcpPort, &DevServer::TcpPort);
    NetWorld world;
    auto h = world.MakeHelper();
    auto channel = world.network->CreateNetworkChannel("tcp", ServiceType::Tcp, h);
    channel->Connect("127.0.0.1", port);
    ASSERT_TRUE(world.StepUntil([&] { return !world.errors.empty(); }));
    EXPECT_EQ(world.errors[0].code, 3);
    EXPECT_FALSE(world.errors[0].message.empty());
    EXPECT_EQ(world.connected, 0);
}

TEST(NetworkComponentTest, CreateGetDestroyAndNames) {
    NetWorld world;
    auto h = world.MakeHelper();
    auto a = world.network->CreateNetworkChannel("a", ServiceType::UDP, h);
    ASSERT_TRUE(a);
    EXPECT_TRUE(world.network->HasNetworkChannel("a"));
    EXPECT_EQ(world.network->GetNetworkChannel("a"), a);
    EXPECT_FALSE(world.network->CreateNetworkChannel("a", ServiceType::Tcp, world.MakeHelper())) << "names are unique";
    EXPECT_FALSE(world.network->CreateNetworkChannel("z", static_cast<ServiceType>(9), world.MakeHelper()));
    EXPECT_EQ(world.network->NetworkChannelCount(), 1u);
    EXPECT_TRUE(world.network->DestroyNetworkChannel("a"));
    EXPECT_TRUE(a->IsShutDown());
    EXPECT_EQ(h->mNetworkChannel, nullptr);
    EXPECT_FALSE(world.network->DestroyNetworkChannel("a"));
}
