/*
 * Checks the serve command from the outside, by its exit code and output, and the DevServer class
 * behind the same kind of echo service directly. Servers take port 0 and report the port they got,
 * so no test depends on a fixed port being free. The datagram test connects a real client channel,
 * steps its world by hand and counts the echoes that come back.
 */
#include <gtest/gtest.h>

#include "app/dev/DevServer.h"
#include "net/NetTestSupport.h"

using namespace Vesk;
using namespace Vesk::Framework;
using namespace Vesk::Test;

// The ports are chosen at run time, so only the text in front of each number is compared. No
// client connects during the 0.3 seconds, so the closing line must report 0 echoes.
TEST(ServeCommand, ListsWhatIsListeningAndStops) {
    auto r = RunVesk({"serve", "--udp", "0", "--tcp", "0", "--ws", "0", "--kcp", "0", "--duration", "0.3"}, {},
                     std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const char* line : {"udp: listening on 127.0.0.1:", "tcp: listening on 127.0.0.1:",
                             "ws: listening on 127.0.0.1:", "kcp: listening on 127.0.0.1:", "stopped after echoing 0"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

// Asking for nothing gives 2, and wss without a certificate gives 3. Port 70000 lies above the
// highest port, 65535, and a loss of 2 above the 1.0 that already loses everything. The parser
// turns those two down, and its exact code is left open as long as it is not 0.
TEST(ServeCommand, RefusesBadRequests) {
    struct Case {
        std::vector<std::string> args;
        std::optional<int> exitCode;  // none: any failure of the command line parser
        const char* text;
    };
    const Case cases[] = {
        {{"serve"}, 2, "nothing to serve"},
        {{"serve", "--wss", "0"}, 3, "certificate"},
        {{"serve", "--udp", "70000"}, std::nullopt, ""},
        {{"serve", "--udp", "0", "--loss", "2"}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto r = RunVesk(c.args, {}, std::chrono::seconds(30));
        EXPECT_NE(r.exitCode, 0) << r.output;
        if (c.exitCode) {
            EXPECT_EQ(r.exitCode, *c.exitCode) << r.output;
        }
        EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
    }
}

TEST(ServeDevServer, TakenPortFailsAndLeavesNothingRunning) {
    auto o = QuietDevServer(&DevServerOptions::tcpPort);
    DevServer first(o);
    ASSERT_TRUE(first.Start());
    DevServerOptions again = o;
    // A free UDP port is asked for along with the taken TCP port, so one half of this server could
    // open. Start must still fail as a whole, name tcp in the error and not count as running.
    again.udpPort = 0;
    again.tcpPort = first.TcpPort();
    DevServer second(again);
    std::string error;
    EXPECT_FALSE(second.Start(&error));
    EXPECT_NE(error.find("tcp"), std::string::npos) << error;
    EXPECT_FALSE(second.Running());
}

// Loss and duplication are probabilities, and the values 0.0 and 1.0 leave nothing to chance: 5
// messages with a duplication of 1.0 must give exactly 10 echoes. The delay of 30 ms may hold
// messages back but must not lose one.
TEST(ServeDevServer, SimulatedDatagramNetwork) {
    struct Case {
        const char* name;
        double loss, dup;
        int delayMs;
        size_t sent, expected;
    };
    const Case cases[] = {
        {"everything lost", 1.0, 0.0, 0, 5, 0},
        {"everything twice", 0.0, 1.0, 0, 5, 10},
        {"late but whole", 0.0, 0.0, 30, 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = QuietDevServer(&DevServerOptions::udpPort);
        o.loss = c.loss;
        o.dup = c.dup;
        o.delayMs = c.delayMs;
        DevServer server(o);
        ASSERT_TRUE(server.Start());
        NetWorld world;
        auto h = world.MakeHelper();
        auto channel = world.network->CreateNetworkChannel("udp", ServiceType::UDP, h);
        channel->Connect("127.0.0.1", server.UdpPort());
        ASSERT_TRUE(world.StepUntil([&] { return world.connected == 1; }));
        for (size_t i = 0; i < c.sent; ++i) {
            h->SendMessage(static_cast<uint16_t>(i), 0, 0, {});
            world.Step();
        }
        if (c.expected == 0) {
            // Nothing can arrive; the server's count shows the datagrams were seen and dropped.
            for (int i = 0; i < 20; ++i) world.Step();
            EXPECT_TRUE(world.received.empty());
            EXPECT_EQ(server.EchoedPackets(), 0u);
        } else {
            ASSERT_TRUE(world.StepUntil([&] { return world.received.size() >= c.expected; }));
            // Ten more steps after the expected number has arrived, so that a surplus echo would
            // show up and break the equality below.
            for (int i = 0; i < 10; ++i) world.Step();
            EXPECT_EQ(world.received.size(), c.expected);
        }
    }
}
