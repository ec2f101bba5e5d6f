/*
 * Exercises the Lua bindings of the network channel and its helper end to end over UDP. The
 * scripts set up callbacks that record into Lua globals, the C++ side steps the world so that
 * events and echoes arrive, and further chunks read those globals back. Globals are needed because
 * a local would end with its DoString chunk.
 */
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "app/dev/DevServer.h"
#include "lua/bind/HostBindings.h"
#include "lua/runtime/LuaClass.h"
#include "lua/runtime/LuaEnv.h"

using namespace Vesk;
using namespace Vesk::Framework;
using namespace Vesk::Test;

namespace {

// Lua with the host's bindings, the network world and a UDP echo server whose port is `port`.
class ChannelLua : public ::testing::Test {
protected:
    // The order matters: the server has a port to hand to Lua only once it has started. If the
    // start fails, the fatal assertion keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        RegisterHostBindings(env);
        env.SetGlobal("port", server.UdpPort());
    }
    // Members are destroyed in reverse: first the Lua state with its callbacks and references,
    // then the world with its channels, then the server.
    DevServer server{QuietDevServer(&DevServerOptions::udpPort)};
    NetWorld world;
    LuaEnv env;
};

}  // namespace

// The road a game's Lua takes: a helper with callbacks, a channel from the network component,
// connect, send, and the echo arriving in OnReceiveMessage.
TEST_F(ChannelLua, HelperCallbacksReachLua) {
    // Before DoSendHeartBeat is set, SendHeartBeat returns false. The string "hello" given to
    // Connect must come back as the UserData of the connected event.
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
    // The connected event is delivered while the world steps, so the script cannot check for it
    // right after Connect.
    ASSERT_TRUE(world.StepUntil([&] { return env.DoString("return #events").As<int>(0) == 1; }));
    EXPECT_EQ(env.DoString("return events[1]").As<std::string>(0), "connected lua hello");
    env.DoString(R"(
        assert(channel.Connected)
        helper:SendMessage(1, 65535, -1, "abc")
        helper:SendMessage(2, 0, 7, "")
    )");
    ASSERT_TRUE(world.StepUntil([&] { return env.DoString("return #received").As<int>(0) == 2; }));
    // UDP does not promise order, so the two echoes are sorted before they are compared.
    auto got = env.DoString("table.sort(received) return received[1], received[2]");
    EXPECT_EQ(got.As<std::string>(0), "1,65535,-1,abc");
    EXPECT_EQ(got.As<std::string>(1), "2,0,7,");
    env.DoString("channel.HeartBeatInterval = 1");
    // One frame of 1.0 s fills the interval of 1 s once, so Lua counts one beat.
    world.Step(1.0f);
    EXPECT_EQ(env.DoString("return beats").As<int>(0), 1);
    env.DoString("network:DestroyNetworkChannel('lua')");
    EXPECT_FALSE(world.network->HasNetworkChannel("lua"));
}

// What the channel calls on its helper is callable from Lua too: framing with Serialize and the
// two Deserialize steps (strings for streams, a table for the out parameter), Handle, Initialize
// and the event forwarders.
TEST_F(ChannelLua, HelperCodecAndForwardersFromLua) {
    // The stated length covers what follows it: 2 + 2 + 2 bytes of ids and 3 of data make 9, high
    // byte first. The ids 65535 and -1 both become 255, 255 on the wire, and decoding tells them
    // apart by field, unsigned for the sync id and signed for the proto id. Slot 1 of the err
    // table holds the out parameter, and a successful call sets it back to nil. Six bytes of ids
    // alone are a valid packet with empty data. A helper serves one channel, so a second
    // Initialize raises an error.
    env.DoString(R"(
        helper = Vesk.NetworkChannelHelper()
        local p = Vesk.ProtoPacket()
        p.CliSyncID, p.SvrSyncID, p.ProtoID, p.ProtoData = 1, 65535, -1, "abc"
        local bytes = helper:Serialize(p)
        assert(bytes == "\0\0\0\9\0\1\255\255\255\255abc", "wire bytes")
        local err = {}
        local h = helper:DeserializePacketHeader(bytes:sub(1, 4), err)
        assert(h.PacketLength == 9 and err[1] == nil)
        assert(helper:DeserializePacketHeader("ab", err) == nil)
        assert(err[1] == "DeserializePacketHeader error", tostring(err[1]))
        local q = helper:DeserializePacket(h, bytes:sub(5), err)
        assert(q.CliSyncID == 1 and q.SvrSyncID == 65535 and q.ProtoID == -1 and q.ProtoData == "abc")
        assert(err[1] == nil)
        assert(helper:DeserializePacket(nil, "x", err) == nil and err[1] == "DeserializePacket error")
        assert(helper:DeserializePacket(nil, "\0\1\0\2\0\3") .ProtoData == "")
        local got
        helper.OnReceiveMessage = function(c, s, id, d) got = string.format("%d,%d,%d,%s", c, s, id, d) end
        helper:Handle(nil, q)
        assert(got == "1,65535,-1,abc", got)

        -- A second helper listens to the channel's events through Initialize.
        listener = Vesk.NetworkChannelHelper()
        forwarded = {}
        listener.OnNetConnected = function(e) forwarded[#forwarded + 1] = "connected" end
        channel = Vesk.Game.Network:CreateNetworkChannel("lua", Vesk.Framework.ServiceType.UDP, helper)
        listener:Initialize(channel)
        assert(listener.mNetworkChannel.Name == "lua")
        local ok, msg = pcall(listener.Initialize, listener, channel)
        assert(not ok and msg:find("already serves channel 'lua'"), msg)
        -- Forwarding by hand: only events of the helper's own channel reach its callback.
        helper.OnNetConnected = function(e)
            listener:OnNetworkConnected(nil, e)
            Vesk.NetworkChannelHelper():OnNetworkConnected(nil, e)
        end
        channel:Connect("127.0.0.1", port)
    )");
    // The listener hears the event once through Initialize and once through the call made by hand;
    // the fresh helper, which has no channel or callback, adds nothing.
    ASSERT_TRUE(world.StepUntil([&] { return env.DoString("return #forwarded").As<int>(0) == 2; }));
    // A few more frames give an unwanted third entry the chance to appear.
    for (int i = 0; i < 5; ++i) world.Step();
    EXPECT_EQ(env.DoString("return #forwarded").As<int>(0), 2) << "the event itself and the hand-forwarded one";
    // The listener is shut down first, while the channel it was initialized with still exists.
    env.DoString("listener:Shutdown() Vesk.Game.Network:DestroyNetworkChannel('lua')");
}
