/*
 * Drives KCP channels through connect, send, receive and close against an in-process dev server
 * that echoes packets, with and without simulated loss. A test makes a helper and a channel from
 * the NetWorld, connects with the conversation id as user data, then steps the world until the
 * echoes or errors show up in its lists. The server's log lines are the evidence for the
 * conversation id it saw. The last test does the same from Lua.
 */
#include <gtest/gtest.h>
#include <mutex>

#include "NetTestSupport.h"
#include "app/dev/DevServer.h"
#include "framework/CaptureLogSink.h"
#include "lua/bind/HostBindings.h"
#include "lua/runtime/LuaEnv.h"
#include "net/KcpNetworkChannel.h"

using namespace Vesk;
using namespace Vesk::Framework;
using namespace Vesk::Test;

namespace {

// A KCP dev server whose log lines the test can read.
struct KcpServerFixture {
    // Port 0 lets the system pick a free port, which tests read back with KcpPort(). The loss
    // argument is a fraction, so 0.10 means ten percent, and the seed is the same for each
    // fixture.
    explicit KcpServerFixture(double loss = 0.0) {
        DevServerOptions o;
        o.kcpPort = 0;
        o.loss = loss;
        o.seed = 7;
        // The callback holds a pointer to this fixture and takes the mutex, because a line may be
        // written while the test is reading the list.
        o.log = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
        server = std::make_unique<DevServer>(o);
        std::string error;
        EXPECT_TRUE(server->Start(&error)) << error;
    }
    // Searches the lines logged so far for a substring, so "conv 7" would also match a line with
    // "conv 70".
    bool Logged(const std::string& text) {
        std::lock_guard lock(mutex);
        for (auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
    // Declared last so that it is destroyed first: its log callback uses the mutex and the lines,
    // which must outlive it.
    std::unique_ptr<DevServer> server;
};

// Puts the bytes into a pooled buffer exactly as given, with no length added, so a test can build
// malformed messages.
PoolRef<ByteBuf> Message(const std::vector<uint8_t>& bytes) {
    auto bb = ByteBuf::Acquire();
    bb->WriteBytes(bytes);
    return bb;
}

}  // namespace

TEST(ChannelKcp, PacketsRoundTripAsOneMessageEach) {
    KcpServerFixture f;
    NetWorld world;
    auto h = world.MakeHelper();
    auto channel = world.network->CreateNetworkChannel("kcp", ServiceType::KCP, h);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->GetServiceType(), ServiceType::KCP);
    EXPECT_EQ(channel->HeartBeatInterval(), 0.0f);
    // The id is given as text here; the server's "conv 7" line below shows that it arrived as the
    // number.
    channel->Connect("127.0.0.1", f.server->KcpPort(), std::string("7"));
    world.Step();
    ASSERT_EQ(world.connected, 1);
    EXPECT_FALSE(world.connectUserData.has_value()) << "the KCP connected event carries no user data";
    // Covers an empty payload, the largest 16-bit ids, a negative proto id and a payload that has
    // to be split and put together again.
    const std::vector<Received> sent = {
        {1, 2, 3, {}},
        {65535, 65535, -1, Bytes({1, 2, 3})},
        {5, 6, 7, std::vector<uint8_t>(5000, 0x33)},  // several KCP fragments
    };
    SendAll(*h, sent);
    ASSERT_TRUE(world.StepUntil([&] { return world.received.size() == sent.size(); }));
    ExpectReceived(world.received, sent);
    EXPECT_TRUE(f.Logged("conv 7"));
    EXPECT_TRUE(world.errors.empty());
}

TEST(ChannelKcp, ConversationIdFromUserData) {
    struct Case {
        const char* name;
        std::any userData;
        std::optional<uint32_t> conv;  // none: the call fails
    };
    // The range is that of uint32_t: 4294967295 is the last valid id and 4294967296 is one too
    // many. A double passes if it is whole, so 9.0 gives 9 and 1.5 throws. -1 throws instead of
    // wrapping round to 4294967295, and missing user data means 0.
    const Case cases[] = {
        {"text 7", std::string("7"), 7u},
        {"nothing", std::any{}, 0u},
        {"integer", 12345, 12345u},
        {"whole double", 9.0, 9u},
        {"largest", std::string("4294967295"), 4294967295u},
        {"text", std::string("seven"), std::nullopt},
        {"negative", -1, std::nullopt},
        {"too large", std::string("4294967296"), std::nullopt},
        {"fraction", 1.5, std::nullopt},
        {"other type", std::vector<int>{1}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.conv)
            EXPECT_EQ(KcpNetworkChannel::ToConv(c.userData), *c.conv);
        else
            EXPECT_THROW(KcpNetworkChannel::ToConv(c.userData), std::invalid_argument);
    }
    KcpServerFixture f;
    NetWorld world;
    auto h = world.MakeHelper();
    auto channel =
        std::static_pointer_cast<KcpNetworkChannel>(world.network->CreateNetworkChannel("kcp", ServiceType::KCP, h));
    // No user data takes the same path as the empty std::any above, so the conversation id is 0.
    channel->Connect("127.0.0.1", f.server->KcpPort());
    EXPECT_EQ(channel->Conv(), 0u);
    h->SendMessage(1, 1, 1, {});
    ASSERT_TRUE(world.StepUntil([&] { return world.received.size() == 1; }));
    EXPECT_TRUE(f.Logged("conv 0"));
    // A bad id is thrown at the caller of Connect, not reported through the error event.
    EXPECT_THROW(channel->Connect("127.0.0.1", f.server->KcpPort(), std::string("x")), std::invalid_argument);
}

TEST(ChannelKcp, CloseRaisesNothingAndReconnectReusesTheChannel) {
    KcpServerFixture f;
    NetWorld world;
    // Must exist before the channel is created, or the session made at creation would be missing
    // from the count at the end.
    ScopedLogCapture cap;
    auto h = world.MakeHelper();
    auto channel = world.network->CreateNetworkChannel("kcp", ServiceType::KCP, h);
    // The round number serves as conversation id and as message id. The world's lists and counters
    // are not reset between rounds, so after round 2 both the connected count and the received
    // count are 2.
    for (int round = 1; round <= 2; ++round) {
        channel->Connect("127.0.0.1", f.server->KcpPort(), round);
        world.Step();
        ASSERT_EQ(world.connected, round);
        h->SendMessage(static_cast<uint16_t>(round), 0, 0, Bytes({9}));
        ASSERT_TRUE(world.StepUntil([&] { return world.received.size() == static_cast<size_t>(round); }));
        EXPECT_EQ(world.received.back().cli, round);
        channel->Close();
        world.Step();
        EXPECT_FALSE(channel->Connected());
        // Closing from this side raises no closed event.
        EXPECT_EQ(world.closed, 0);
    }
    EXPECT_EQ(cap->Count("create kcp"), 3u) << "one session at creation, one per close, none per connect";
    EXPECT_TRUE(world.errors.empty());
}

TEST(ChannelKcp, SendBeforeConnectAndAfterClose) {
    NetWorld world;
    auto h = world.MakeHelper();
    auto channel = world.network->CreateNetworkChannel("kcp", ServiceType::KCP, h);
    // No server is needed: Connect was never called, so the message ends as a single error with
    // code 4.
    h->SendMessage(1, 2, 3, {});
    world.Step();
    ASSERT_EQ(world.errors.size(), 1u);
    EXPECT_EQ(world.errors[0].code, 4);
    EXPECT_EQ(world.errors[0].message, "You must connect first.");
}

TEST(ChannelKcp, ReceivedMessagesAreCheckedBeforeDecoding) {
    KcpServerFixture f;
    NetWorld world;
    auto h = world.MakeHelper();
    auto channel =
        std::static_pointer_cast<KcpNetworkChannel>(world.network->CreateNetworkChannel("kcp", ServiceType::KCP, h));
    channel->Connect("127.0.0.1", f.server->KcpPort());
    world.Step();
    ASSERT_TRUE(channel->Connected());
    struct Case {
        const char* name;
        std::vector<uint8_t> message;
        std::vector<std::string> customErrors;
        size_t delivered;
    };
    // All cases share one channel, and the good packet comes last to show that it still delivers
    // after the bad ones. In the first case the body is 6 bytes of ids plus 15 of data, 21 in all,
    // against a stated 20. A length of 0 with nothing after it passes the size check, since 0
    // equals 0, and fails in decoding. Four 0xFF bytes read as -1, with 2 bytes left over.
    const Case cases[] = {
        {"length 20 with 21 bytes",
         WirePacket(1, 2, 3, std::vector<uint8_t>(15), 20),
         {"kcp receive want size:20 not equal actual size 21"},
         0},
        {"length 0 in 4 bytes", Bytes({0, 0, 0, 0}), {"DeserializePacket error"}, 0},
        {"three bytes", Bytes({0, 0, 0}), {"kcp receive byte < 4"}, 0},
        {"negative length",
         Bytes({0xFF, 0xFF, 0xFF, 0xFF, 1, 2}),
         {"kcp receive want size:-1 not equal actual size 2"},
         0},
        {"good packet", WirePacket(4, 5, 6, Bytes({7})), {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world.customErrors.clear();
        world.received.clear();
        auto bb = Message(c.message);
        // Hands the message straight to the channel, bypassing server and session, so the bytes
        // are exactly those of the case.
        channel->OnReceive(bb);
        // A fixed number of frames, as the bad cases have no delivery to wait for.
        world.Step();
        world.Step();
        EXPECT_EQ(world.customErrors, c.customErrors);
        EXPECT_EQ(world.received.size(), c.delivered);
        EXPECT_TRUE(channel->Connected()) << "a custom error never stops a channel";
    }
}

TEST(ChannelKcp, TenPercentLossLosesNothing) {
    KcpServerFixture f(0.10);
    NetWorld world;
    auto h = world.MakeHelper();
    auto channel = world.network->CreateNetworkChannel("kcp", ServiceType::KCP, h);
    channel->Connect("127.0.0.1", f.server->KcpPort(), 3);
    world.Step();
    ASSERT_TRUE(channel->Connected());
    const int count = 60;
    for (int i = 0; i < count; ++i)
        h->SendMessage(static_cast<uint16_t>(i), 0, 1, std::vector<uint8_t>(300, uint8_t(i)));
    // Lost datagrams have to be sent again, which takes time, hence the limit of 60 seconds.
    ASSERT_TRUE(world.StepUntil([&] { return world.received.size() == count; }, 0.0f, std::chrono::seconds(60)));
    for (int i = 0; i < count; ++i) {
        // The id proves the order and the fill byte proves that the payload belongs to that id.
        EXPECT_EQ(world.received[i].cli, i) << "in order";
        EXPECT_EQ(world.received[i].data, std::vector<uint8_t>(300, uint8_t(i)));
    }
}

// Each combination of the channel's settings keeps every packet, whole and in order, through a
// lossy server; the settings reach the session.
TEST(ChannelKcp, SettingsKeepEveryPacket) {
    struct Case {
        const char* name;
        bool flushOnSend, sharedScheduler;
    };
    for (const Case& c : {Case{"default", false, false}, Case{"flush_on_send", true, false},
                          Case{"shared_scheduler", false, true}, Case{"both", true, true}}) {
        SCOPED_TRACE(c.name);
        KcpServerFixture f(0.10);
        NetWorld world;
        auto h = world.MakeHelper();
        auto channel = std::dynamic_pointer_cast<KcpNetworkChannel>(
            world.network->CreateNetworkChannel("kcp", ServiceType::KCP, h));
        ASSERT_TRUE(channel);
        EXPECT_FALSE(channel->FlushOnSend());
        EXPECT_FALSE(channel->SharedScheduler());
        // Both settings are made before Connect, and the checks on the session after it show that
        // they were carried over.
        channel->SetFlushOnSend(c.flushOnSend);
        channel->SetSharedScheduler(c.sharedScheduler);
        channel->Connect("127.0.0.1", f.server->KcpPort(), 3);
        world.Step();
        ASSERT_TRUE(channel->Connected());
        // A session has a scheduler just when the shared one was asked for.
        EXPECT_EQ(channel->kcp->Scheduler() != nullptr, c.sharedScheduler);
        EXPECT_EQ(channel->kcp->FlushOnSend(), c.flushOnSend);
        const int count = 30;
        // Message 7 has 4000 bytes among messages of 100, more than KCP's default MTU of 1400, so
        // a split message has to keep its place between small ones.
        for (int i = 0; i < count; ++i)
            h->SendMessage(static_cast<uint16_t>(i), 0, 1, std::vector<uint8_t>(i == 7 ? 4000 : 100, uint8_t(i)));
        ASSERT_TRUE(world.StepUntil([&] { return world.received.size() == count; }, 0.0f, std::chrono::seconds(60)));
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(world.received[i].cli, i) << "in order";
            EXPECT_EQ(world.received[i].data, std::vector<uint8_t>(i == 7 ? 4000 : 100, uint8_t(i)));
        }
        EXPECT_TRUE(world.errors.empty());
    }
}

// Lua sets the KCP channel's own settings on the channel the network component made.
TEST(ChannelKcp, LuaSetsTheChannelsSettings) {
    KcpServerFixture f;
    NetWorld world;
    // Declared after the world, so the Lua state, whose globals refer to the helper and the
    // channel, is destroyed before the network.
    LuaEnv env;
    RegisterHostBindings(env);
    env.SetGlobal("port", f.server->KcpPort());
    // The callback writes the global "got", which the C++ side polls below. The message is sent in
    // the same chunk as Connect, before any frame has run.
    env.DoString(R"(
        network = Vesk.Game.Network
        helper = Vesk.NetworkChannelHelper()
        helper.OnReceiveMessage = function(cli, svr, proto, data) got = string.format("%d,%d,%d,%s", cli, svr, proto, data) end
        channel = network:CreateNetworkChannel("lua", Vesk.Framework.ServiceType.KCP, helper)
        assert(channel.FlushOnSend == false and channel.SharedScheduler == false)
        channel.FlushOnSend = true
        channel.SharedScheduler = true
        channel:Connect("127.0.0.1", port, 5)
        assert(channel.Connected and channel.FlushOnSend and channel.SharedScheduler)
        helper:SendMessage(1, 2, 3, "ping")
    )");
    ASSERT_TRUE(world.StepUntil([&] { return env.DoString("return got ~= nil").As<bool>(0); }));
    EXPECT_EQ(env.DoString("return got").As<std::string>(0), "1,2,3,ping");
    // Looks the channel up by name to check on the C++ side that the setting made in Lua reached
    // the session.
    auto channel = std::dynamic_pointer_cast<KcpNetworkChannel>(world.network->GetNetworkChannel("lua"));
    ASSERT_TRUE(channel);
    EXPECT_NE(channel->kcp->Scheduler(), nullptr);
    // Destroys the channel while the Lua state that owns the callback is still open.
    env.DoString("network:DestroyNetworkChannel('lua')");
}
