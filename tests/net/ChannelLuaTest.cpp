#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "app/dev/DevServer.h"
#include "lua/bind/HostBindings.h"
#include "lua/runtime/LuaClass.h"
#include "lua/runtime/LuaEnv.h"

using namespace Vesk;
using namespace Vesk::Framework;
using namespace Vesk::Test;

// The road a game's Lua takes: a helper with callbacks, a channel from the network component,
// connect, send, and the echo arriving in OnReceiveMessage.
TEST(ChannelLua, HelperCallbacksReachLua) {
    DevServer server(QuietDevServer(&DevServerOptions::udpPort));
    ASSERT_TRUE(server.Start());
    NetWorld world;
    LuaEnv env;
    RegisterHostBindings(env);
    env.SetGlobal("port", server.UdpPort());
    env.DoString(R"(
        received, events, beats = {}, {}, 0
        network = Vesk.Game.Network
        helper = Vesk.NetworkChannelHelper()
        assert(helper.PacketHeaderLength == 4)
        assert(helper:SendHeartBeat() == false)
        helper.DoSendHeartBeat = function() beats = beats + 1; return true end
        helper.OnReceiveMessage = function(cli, svr, proto, data)
            received[#received + 1] = string.format("%d,%d,%d,%s", cli, svr, proto, data)
        end
        helper.OnNetConnected = function(e)
            events[#events + 1] = "connected " .. e.NetworkChannel.Name .. " " .. tostring(e.UserData)
        end
        helper.OnNetError = function(e)
            events[#events + 1] = string.format("error %d %s", e.ErrorCode, e.ErrorMessage)
        end
        channel = network:CreateNetworkChannel("lua", Vesk.Framework.ServiceType.UDP, helper)
        assert(channel.ServiceType == 2)
        assert(network:HasNetworkChannel("lua"))
        assert(helper.mNetworkChannel.Name == "lua")
        assert(helper.PacketHandler.Id ~= 0)
        channel:Connect("127.0.0.1", port, "hello")
    )");
    ASSERT_TRUE(world.StepUntil([&] { return env.DoString("return #events").As<int>(0) == 1; }));
    EXPECT_EQ(env.DoString("return events[1]").As<std::string>(0), "connected lua hello");
    env.DoString(R"(
        assert(channel.Connected)
        helper:SendMessage(1, 65535, -1, "abc")
        helper:SendMessage(2, 0, 7, "")
    )");
    ASSERT_TRUE(world.StepUntil([&] { return env.DoString("return #received").As<int>(0) == 2; }));
    auto got = env.DoString("table.sort(received) return received[1], received[2]");
    EXPECT_EQ(got.As<std::string>(0), "1,65535,-1,abc");
    EXPECT_EQ(got.As<std::string>(1), "2,0,7,");
    env.DoString("channel.HeartBeatInterval = 1");
    world.Step(1.0f);
    EXPECT_EQ(env.DoString("return beats").As<int>(0), 1);
    env.DoString("network:DestroyNetworkChannel('lua')");
    EXPECT_FALSE(world.network->HasNetworkChannel("lua"));
}
