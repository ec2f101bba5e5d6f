/*
 * Checks the network helpers in Tools: the Wi-Fi test, the choice of an IPv4 address from a host
 * entry, and the lookup of names. A name is resolved in the background as part of an
 * IpLookupGroup, and its answer is then held until it is delivered, either by a frame of a Player
 * or by a direct call to Dispatch(). The tests that own a Player therefore step frames until the
 * callback has run, while those without one wait for Pending() to reach zero and dispatch by hand.
 * The lookups use "localhost", so the machine must be able to resolve that name.
 */
#include <gtest/gtest.h>
#include <thread>

#include "engine/Application.h"
#include "engine/Player.h"
#include "engine/Scene.h"
#include "support/Support.h"
#include "util/Tools.h"

namespace Vesk {
namespace {

using Engine::Application;
using Engine::NetworkReachability;
using Address = Tools::IpAddress;

TEST(ToolsNetTest, WifiMeansALocalAreaNetwork) {
    // The reachability is static and outlives the test, so it is saved here and put back after the
    // loop.
    const NetworkReachability saved = Application::internetReachability;
    const std::pair<NetworkReachability, bool> cases[] = {{NetworkReachability::ReachableViaLocalAreaNetwork, true},
                                                          {NetworkReachability::ReachableViaCarrierDataNetwork, false},
                                                          {NetworkReachability::NotReachable, false}};
    for (auto& [r, wifi] : cases) {
        Application::internetReachability = r;
        EXPECT_EQ(Tools::IsWifi(), wifi) << static_cast<int>(r);
    }
    Application::internetReachability = saved;
    Tools::HandheldVibrate();
}

TEST(ToolsNetTest, FirstIpv4OfAHostEntry) {
    using boost::asio::ip::make_address;
    // The IPv6 address stands first on purpose: taking the first entry whatever its family would
    // give ::1. Of the two IPv4 addresses the earlier one must win.
    const Tools::IpHostEntry both{"h", {make_address("::1"), make_address("10.0.0.2"), make_address("10.0.0.3")}};
    EXPECT_EQ(Tools::GetIpAddressFromIpHostEntry(both), make_address("10.0.0.2"));
    EXPECT_EQ(Tools::GetIpAddressFromIpHostEntry({"h", {make_address("fe80::1")}}), std::nullopt);
    EXPECT_EQ(Tools::GetIpAddressFromIpHostEntry({}), std::nullopt);
}

TEST(ToolsNetTest, AnAddressLiteralIsAnsweredAtOnce) {
    for (const char16_t* literal : {u"127.0.0.1", u"::1", u"10.1.2.3"}) {
        std::optional<Address> got;
        // The callback has to run before this call returns, because `got` is read on the next line
        // with no wait and no dispatch.
        Tools::GetIpAddress(literal, [&](std::optional<Address> a) { got = a; });
        ASSERT_TRUE(got) << Utf::ToUtf8(literal);
        EXPECT_EQ(got->to_string(), Utf::ToUtf8(literal));
    }
    Tools::GetIpAddress(u"127.0.0.1");  // no callback, nothing to report
}

// Runs frames of `player` until `done` or ten seconds pass.
bool StepUntil(Engine::Player& player, const std::function<bool()>& done) {
    return Vesk::Test::WaitUntil([&] {
        player.Step(1.0f / 60);
        return done();
    });
}

TEST(ToolsNetTest, ANameIsResolvedOffTheFrameAndAnsweredOnTheMainThread) {
    Engine::Scene scene;
    Engine::Player player(scene);
    auto group = IpLookupGroup::Create();
    std::optional<Address> got;
    std::thread::id answeredOn;
    bool called = false;
    Tools::GetIpAddress(*group, u"localhost", [&](std::optional<Address> a) {
        called = true;
        got = a;
        answeredOn = std::this_thread::get_id();
    });
    EXPECT_FALSE(called);  // never inside the call
    ASSERT_TRUE(StepUntil(player, [&] { return called; }));
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->is_loopback()) << got->to_string();
    // The test thread is the one that steps the player, so equal ids show that the answer was
    // moved over from the resolver.
    EXPECT_EQ(answeredOn, std::this_thread::get_id());
    EXPECT_EQ(group->Pending(), 0u);
}

TEST(ToolsNetTest, WithoutAPlayerAnswersWaitForDispatch) {
    auto group = IpLookupGroup::Create();
    int calls = 0;
    Tools::GetIpAddress(*group, u"localhost", [&](std::optional<Address>) { ++calls; });
    // Pending() counts lookups still being resolved, not answers still to be delivered, which is
    // why it can be zero here while `calls` is zero too.
    ASSERT_TRUE(Vesk::Test::WaitUntil([&] { return group->Pending() == 0; }));
    EXPECT_EQ(calls, 0);
    group->Dispatch();
    EXPECT_EQ(calls, 1);
    // An answer is handed out once; a second dispatch must not repeat it.
    group->Dispatch();
    EXPECT_EQ(calls, 1);
}

TEST(ToolsNetTest, AFailedResolutionIsNotAnswered) {
    auto group = IpLookupGroup::Create();
    int calls = 0;
    Tools::GetIpAddress(*group, u"", [&](std::optional<Address>) { ++calls; });
    ASSERT_TRUE(Vesk::Test::WaitUntil([&] { return group->Pending() == 0; }));
    group->Dispatch();
    // The callback is not even run with an empty optional, so a caller can't rely on hearing back
    // from a lookup that failed.
    EXPECT_EQ(calls, 0);
}

TEST(ToolsNetTest, CancelledLookupsNeverCallBack) {
    Engine::Scene scene;
    Engine::Player player(scene);
    auto group = IpLookupGroup::Create();
    int calls = 0;
    for (int i = 0; i < 4; ++i) Tools::GetIpAddress(*group, u"localhost", [&](std::optional<Address>) { ++calls; });
    group->Cancel();
    Tools::GetIpAddress(*group, u"localhost", [&](std::optional<Address>) { ++calls; });  // after the end: dropped
    ASSERT_TRUE(StepUntil(player, [&] { return group->Pending() == 0; }));
    // A few more frames give a late answer its chance to show up before the count is checked.
    for (int i = 0; i < 3; ++i) player.Step(1.0f / 60);
    EXPECT_EQ(calls, 0);

    // A group that goes away with lookups in flight: the resolver finishes into nothing.
    auto control = IpLookupGroup::Create();
    // The control lookup starts after the abandoned one, so its answer is a sign that the resolver
    // has had time to get through both.
    bool controlDone = false;
    {
        auto gone = IpLookupGroup::Create();
        Tools::GetIpAddress(*gone, u"localhost", [&](std::optional<Address>) { ++calls; });
    }
    Tools::GetIpAddress(*control, u"localhost", [&](std::optional<Address>) { controlDone = true; });
    ASSERT_TRUE(StepUntil(player, [&] { return controlDone; }));
    EXPECT_EQ(calls, 0);
}

TEST(ToolsNetTest, OneFailingCallbackDoesNotSwallowTheOthers) {
    auto group = IpLookupGroup::Create();
    int calls = 0;
    Tools::GetIpAddress(*group, u"localhost", [&](std::optional<Address>) {
        ++calls;
        throw std::runtime_error("handler broke");
    });
    Tools::GetIpAddress(*group, u"localhost", [&](std::optional<Address>) { ++calls; });
    ASSERT_TRUE(Vesk::Test::WaitUntil([&] { return group->Pending() == 0; }));
    // The exception reaches the caller of Dispatch(), yet both callbacks have been counted by
    // then.
    EXPECT_THROW(group->Dispatch(), std::runtime_error);
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace Vesk
