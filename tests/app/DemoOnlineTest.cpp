#include <gtest/gtest.h>

#include "app/dev/DevServer.h"
#include "support/Support.h"

using Vesk::Test::RunVesk;
using Vesk::Test::ScopedEnv;
using Vesk::Test::TempDir;

// The demo encodes a protobuf Ping, sends it with SendMessage over KCP to the development
// server, decodes the echo and quits after the asked number of round trips.
TEST(DemoOnline, ProtobufRoundTripsThroughTheDevelopmentServer) {
    Vesk::DevServerOptions options;
    options.kcpPort = 0;
    options.log = [](const std::string&) {};
    Vesk::DevServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    TempDir data;
    ScopedEnv target("VESK_DEMO_SERVER", "127.0.0.1:" + std::to_string(server.KcpPort()));
    ScopedEnv trips("VESK_DEMO_ROUND_TRIPS", "2");
    auto r = RunVesk({"run", std::string(VESK_SOURCE_DIR) + "/examples/demo", "--data-dir", data.path().string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("round trip #2 over KCP"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("(seq 2, 22 bytes)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("round trips done"), std::string::npos) << r.output;
    EXPECT_GE(server.EchoedPackets(), 2u);
}

// The offline demo shows what a game puts on screen: a form faded in with its child canvas, the
// arena and the hero as CEntities (the hero with a looping aura), slimes as Lua-table entities
// and a one-shot hit effect per defeat; everything is closed at the end.
TEST(DemoOffline, FormsEntitiesAndEffects) {
    TempDir data;
    auto r =
        RunVesk({"demo", "--offline", "--frames", "300", "--fixed-dt", "0.02", "--data-dir", data.path().string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const char* line :
         {"[demo] hero entity shown", "[demo] HUD 'Arena' faded in (sorting 100101, panel 100103)",
          "[demo] slime entity 1 shown (id -5)", "[demo] slime entity 1 hidden", "[demo] hit effect 1 ended",
          "[demo] aura effect stopped", "[demo] HUD closed", "[demo] bye"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    // The launch report always logs its address and the device id at warning level; nothing else warns.
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (auto p = r.output.find(what); p != std::string::npos; p = r.output.find(what, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("[warning]"), count("[warning] app flow trak host:") + count("[warning] deviceUniqueIdentifier:"))
        << r.output;
    EXPECT_EQ(r.output.find("[error]"), std::string::npos) << r.output;
}

TEST(DemoOnline, DemoCommandStartsItsOwnServer) {
    TempDir data;
    ScopedEnv trips("VESK_DEMO_ROUND_TRIPS", "1");
    auto r = RunVesk({"demo", "--data-dir", data.path().string()}, data.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("connected to the game server at 127.0.0.1:"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("round trip #1 over KCP"), std::string::npos) << r.output;
}
