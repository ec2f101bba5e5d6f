#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "SdkFixture.h"

using namespace Vesk;
using namespace Vesk::Test;
using Framework::LogLevel;

namespace {

// A bridge that answers what a test tells it.
class FakeBridge : public ISdkBridgeClass {
public:
    std::string type = "oversea_en";
    std::string answer;
    // Keeps the number and parameter of each call in order. Every call gets the same answer until
    // the test changes it.
    std::vector<std::pair<int, std::string>> calls;
    std::string object, method;
    void initVantorMethodName(const std::string& o, const std::string& m) override {
        object = o;
        method = m;
    }
    std::string getSdkTypeStr() override { return type; }
    std::string callSDKFun(int n, const std::string& p) override {
        calls.emplace_back(n, p);
        return answer;
    }
};

}  // namespace

using SdkHelper = SdkFixture;

TEST_F(SdkHelper, WithoutBridgeClassEveryFunctionAnswersEmpty) {
    // Before the component has started a call answers "not init"; after a start without a bridge
    // the answer is an empty text instead.
    EXPECT_EQ(SDKHelper::CallSDKFun(6, "KEL_GAME_AUTHURL"), "not init");
    StartHelper();
    EXPECT_TRUE(SDKHelper::_isInit);
    EXPECT_EQ(SDKHelper::SdkType, "NotInit");
    EXPECT_TRUE(log->Contains(LogLevel::Error, "ClassNotFoundException"));
    EXPECT_TRUE(log->Contains(LogLevel::Warning, "Error:请在配置文件kelgame_config.json中配置sdk_type"));
    log->Clear();
    EXPECT_EQ(SDKHelper::getServerHost(), "");
    EXPECT_FALSE(helper->IsRewardAdLoaded());
    // The result is true even without a bridge, so it does not tell whether an advert was shown.
    EXPECT_TRUE(helper->ShowRewardAd("shop"));
    // One line for each of the three calls made since Clear: getServerHost, IsRewardAdLoaded and
    // ShowRewardAd.
    EXPECT_EQ(log->Count("_bridgeClass is null"), 3u);
}

TEST_F(SdkHelper, BridgeIsToldWhereMessagesGoAndInitialisedOnce) {
    auto bridge = std::make_shared<FakeBridge>();
    JavaInterop::Install(bridge, nullptr);
    StartHelper();
    EXPECT_EQ(bridge->object, "Game");
    EXPECT_EQ(bridge->method, "ReceiveMessage");
    EXPECT_EQ(SDKHelper::SdkType, "oversea_en");
    EXPECT_TRUE(log->Contains(LogLevel::Info, "XXXXXX oversea_en"));
    EXPECT_FALSE(log->Contains("kelgame_config.json"));
    // The type is read once and kept. Although the bridge now answers "other", a second _initSDK
    // still returns the first value.
    bridge->type = "other";
    EXPECT_EQ(SDKHelper::_initSDK(), "oversea_en");
}

TEST_F(SdkHelper, RewardAdCallsAndExactTrue) {
    auto bridge = std::make_shared<FakeBridge>();
    JavaInterop::Install(bridge, nullptr);
    StartHelper();
    struct Case {
        std::string answer;
        bool loaded;
    };
    // Only the exact text "true" means loaded; a capital letter or a trailing space already makes
    // it false.
    for (const Case& c : std::vector<Case>{{"true", true}, {"True", false}, {"", false}, {"true ", false}}) {
        bridge->answer = c.answer;
        EXPECT_EQ(helper->IsRewardAdLoaded(), c.loaded) << c.answer;
    }
    // Drops what the loop recorded, so that the list holds just the two calls below: 30 with an
    // empty parameter, then 31 with the text given to ShowRewardAd.
    bridge->calls.clear();
    helper->LoadRewardAd();
    EXPECT_TRUE(helper->ShowRewardAd("levelEnd"));
    ASSERT_EQ(bridge->calls.size(), 2u);
    EXPECT_EQ(bridge->calls[0], (std::pair<int, std::string>{30, ""}));
    EXPECT_EQ(bridge->calls[1], (std::pair<int, std::string>{31, "levelEnd"}));
}

TEST_F(SdkHelper, SecondInstanceIsRefused) {
    StartHelper();
    // The second component is still created and returned. The refusal shows as an error in the
    // log, and instance keeps pointing at the first.
    auto other = scene.CreateGameObject("Other")->AddComponent<SDKHelper>();
    EXPECT_TRUE(log->Contains(LogLevel::Error, "must only one this script[SDKHelper], please remove other one]"));
    EXPECT_EQ(SDKHelper::instance, helper);
    EXPECT_NE(other, helper);
}

TEST_F(SdkHelper, HandlerKeysCountFromOne) {
    // GetHandlerKey is static and needs no started helper.
    EXPECT_EQ(SDKHelper::GetHandlerKey(), 1);
    EXPECT_EQ(SDKHelper::GetHandlerKey(), 2);
}

TEST_F(SdkHelper, MessagesAreRoutedByTypeAndName) {
    StartHelper();
    std::vector<std::string> reward, general, init;
    helper->onAdReward = [&](const std::string& m) { reward.push_back(m); };
    helper->onReceiveMessage = [&](const std::string& m) { general.push_back(m); };

    // Type 1011 marks an advert message, and its name picks the callback. The callback receives
    // the whole original text, including members such as amount that the routing does not need.
    const std::string rewardMsg = R"({"msgType":1011,"name":"onAdReward","amount":5})";
    helper->ReceiveMessage(rewardMsg);
    EXPECT_TRUE(reward.empty()) << "advert callbacks wait for the next frame";
    Frame();
    EXPECT_EQ(reward, std::vector<std::string>{rewardMsg});

    // The name matches an advert callback, but type 5 decides: the message goes to
    // onReceiveMessage and onAdReward is not run.
    const std::string generalMsg = R"({"msgType":5,"name":"onAdReward"})";
    helper->ReceiveMessage(generalMsg);
    EXPECT_EQ(general, std::vector<std::string>{generalMsg}) << "general messages are delivered at once";
    // A type written as decimal text is read as a number, so "7" makes a second general message.
    helper->ReceiveMessage(R"({"msgType":"7"})");
    EXPECT_EQ(general.size(), 2u);

    // The text is stored in onAdInitMsg even though no callback is set, so it can still be read
    // later; the missing callback is only a warning.
    const std::string initMsg = R"({"msgType":"1011","name":"onAdInit","ok":true})";
    helper->ReceiveMessage(initMsg);
    EXPECT_EQ(helper->onAdInitMsg, initMsg);
    EXPECT_TRUE(log->Contains(LogLevel::Warning, "not set callback for:onAdInit"));

    // A name that belongs to no callback gets a different warning from a known callback that is
    // not set.
    helper->ReceiveMessage(R"({"msgType":1011,"name":"onAdVanished"})");
    EXPECT_TRUE(log->Contains(LogLevel::Warning, "invalid ad callback for:onAdVanished"));

    // Text that is not JSON is logged as an error and does not throw, so the caller carries on.
    helper->ReceiveMessage("not json {");
    EXPECT_TRUE(log->Contains(LogLevel::Error, "ReceiveMessage json exception:"));
    EXPECT_TRUE(log->Contains(LogLevel::Info, "ReceiveMessage:not json {"));
    // After one more frame reward still has its single entry and the queue is empty, so none of
    // the messages since then left a callback behind.
    Frame();
    EXPECT_EQ(reward.size(), 1u);
    EXPECT_EQ(helper->callbackQueue.Count(), 0u);
}

TEST_F(SdkHelper, CallbackIsChosenWhenTheMessageArrives) {
    StartHelper();
    std::vector<std::string> first, second;
    helper->onAdClose = [&](const std::string& m) { first.push_back(m); };
    helper->ReceiveMessage(R"({"msgType":1011,"name":"onAdClose"})");
    // The queue entry already holds the callback that was set on arrival, so replacing onAdClose
    // before the frame does not redirect the waiting message.
    helper->onAdClose = [&](const std::string& m) { second.push_back(m); };
    Frame();
    EXPECT_EQ(first.size(), 1u);
    EXPECT_TRUE(second.empty());
}

TEST_F(SdkHelper, MalformedAdvertMessagesAreLost) {
    // A missing type, an advert message without a name and a type that is not a number all throw
    // out of ReceiveMessage, unlike broken JSON, which is only logged. A direct caller has to
    // expect the exception.
    StartHelper();
    for (auto* msg : {R"({"name":"onAdShow"})", R"({"msgType":1011})", R"({"msgType":"x"})"})
        EXPECT_ANY_THROW(helper->ReceiveMessage(msg)) << msg;
}

TEST_F(SdkHelper, QueueAcceptsCallbacksFromOtherThreads) {
    StartHelper();
    // A plain int is enough, because the other threads only enqueue; the callbacks that count run
    // in Frame, after the joins.
    int calls = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) helper->callbackQueue.Enqueue({[&](const std::string&) { ++calls; }, "x"});
        });
    for (auto& t : threads) t.join();
    // One frame drains the whole queue: 4 threads with 100 entries each give 400 calls.
    Frame();
    EXPECT_EQ(calls, 400);
}

TEST_F(SdkHelper, InstanceIsGoneAfterQuit) {
    StartHelper();
    EXPECT_EQ(SDKHelper::instance, helper);
    player->Quit();
    EXPECT_EQ(SDKHelper::instance, nullptr);
}

// The desktop stand-in, configured like a product's sdk.json.
TEST_F(SdkHelper, StandInAnswersFromItsConfiguration) {
    // No bridge is installed by hand, so the helper has to pick this file up from the sandbox
    // while it starts. The first message is an object and is turned into text for delivery; the
    // second is a string that holds JSON and arrives as its inner text.
    dir.Write("sdk.json", R"({
        "sdkType": "lumio_cn",
        "info": {"KEL_GAME_AUTHURL": "http://127.0.0.1:9", "KEL_GAME_CHANNEL": "tap", "KEL_GAME_SUB_CHANNEL": "s1"},
        "functions": {"25": "tracked"},
        "countryCode": "unknown",
        "androidId": "a1b2",
        "messages": [{"msgType": 5, "hello": "world"}, "{\"msgType\":1011,\"name\":\"onAdInit\"}"]
    })");
    std::vector<std::string> general;
    // The callback must be set before start, because StartHelper itself runs the frame that
    // delivers the configured messages.
    StartHelper([&](SDKHelper& h) { h.onReceiveMessage = [&](const std::string& m) { general.push_back(m); }; });
    EXPECT_EQ(SDKHelper::SdkType, "lumio_cn");
    // The host is the KEL_GAME_AUTHURL entry of "info", the same table that function 6 reads by
    // key.
    EXPECT_EQ(SDKHelper::getServerHost(), "http://127.0.0.1:9");
    EXPECT_EQ(SDKHelper::CallSDKFun(6, "KEL_GAME_CHANNEL"), "tap");
    EXPECT_EQ(SDKHelper::CallSDKFun(6, "KEL_GAME_SUB_CHANNEL"), "s1");
    // A key that "info" does not list answers an empty text, not an error.
    EXPECT_EQ(SDKHelper::CallSDKFun(6, "OTHER"), "");
    EXPECT_EQ(SDKHelper::CallSDKFun(25, "evt"), "tracked");
    // The file's messages arrived through the engine's messaging in the first frame.
    ASSERT_EQ(general.size(), 1u);
    EXPECT_NE(general[0].find("\"hello\":\"world\""), std::string::npos);
    EXPECT_EQ(helper->onAdInitMsg, R"({"msgType":1011,"name":"onAdInit"})");

    // Country code: the phone answers "unknown", so the region's name is used.
    EXPECT_EQ(KelSystemTool::GetCountryCode(), KelSystemTool::CurrentRegionName());
    EXPECT_TRUE(log->Contains(LogLevel::Warning, ",phone countryCode:unknown"));
    EXPECT_EQ(KelSystemTool::GetIDFA(), "unknown");
    KelSystemTool::GetDeviceID();
    // The configuration names the Android id: the line is news to no one, so it is info.
    EXPECT_TRUE(log->Contains(LogLevel::Info, ",md5(android_id):" + KelSystemTool::MD5("a1b2") + ";a1b2"));
}

TEST_F(SdkHelper, StandInPlaysARewardedAdvert) {
    InstallStandIn(R"({"sdkType":"editor"})");
    StartHelper();
    std::vector<std::string> order;
    // Pointers to members let one loop give all five callbacks the same recorder, so order shows
    // the sequence across them.
    for (LuaHandler SDKHelper::*f : {&SDKHelper::onAdLoaded, &SDKHelper::onAdShow, &SDKHelper::onAdReward,
                                     &SDKHelper::onAdClose, &SDKHelper::onAdError})
        helper->*f = [&](const std::string& m) { order.push_back(nlohmann::json::parse(m).at("name")); };
    EXPECT_FALSE(helper->IsRewardAdLoaded());
    helper->LoadRewardAd();
    EXPECT_TRUE(helper->IsRewardAdLoaded());
    Frame();  // message pumped, callback queued
    EXPECT_TRUE(order.empty());
    Frame();
    EXPECT_EQ(order, std::vector<std::string>{"onAdLoaded"});
    helper->ShowRewardAd("shop");
    // Two frames are enough for all three messages of a shown advert, one to pump them into the
    // queue and one to run the callbacks.
    Frame();
    Frame();
    EXPECT_EQ(order, (std::vector<std::string>{"onAdLoaded", "onAdShow", "onAdReward", "onAdClose"}));
    EXPECT_FALSE(helper->IsRewardAdLoaded());
    // The first show used up the loaded advert, so showing again without a load ends in onAdError.
    helper->ShowRewardAd("shop");
    Frame();
    Frame();
    EXPECT_EQ(order.back(), "onAdError");
}

TEST(DesktopSdkConfig, BadFilesAreNamedErrors) {
    struct Case {
        const char* json;
        const char* why;
    };
    // Each row holds a bad text and a piece of the error it must cause, covering the top-level
    // type, the syntax, value types, function keys and unknown members.
    for (const Case& c : std::vector<Case>{{"[1]", "must be a JSON object"},
                                           {"{", "not JSON"},
                                           {R"({"sdkType": 3})", "'sdkType' must be a string"},
                                           {R"({"functions": {"x": "y"}})", "function numbers"},
                                           {R"({"info": {"A": 1}})", "'info.A' must be a string"},
                                           {R"({"colour": "red"})", "unknown member 'colour'"}}) {
        try {
            DesktopSdk::Parse(c.json, "sdk.json");
            // Reached only when Parse accepts a text that it should refuse by throwing.
            ADD_FAILURE() << c.json;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
            // The name passed to Parse must open the message, so that a reader can tell which file
            // is wrong.
            EXPECT_EQ(std::string(e.what()).rfind("sdk.json: ", 0), 0u);
        }
    }
}

TEST(KelSystemToolMd5, LowerCaseHex) {
    // The well-known MD5 values for no bytes and for "abc"; a digest in upper case would fail the
    // comparison.
    EXPECT_EQ(KelSystemTool::MD5(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(KelSystemTool::MD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
}
