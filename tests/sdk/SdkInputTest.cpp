// sdk.json and the SDK's messages are outside input: bad ones are refused with a clear error.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "SdkFixture.h"

using namespace Vesk;
using namespace Vesk::Test;
using Framework::LogLevel;
using ::testing::PrintToString;

namespace {

using SdkInput = SdkFixture;

// Builds arrays inside one another with the innermost empty: Nested(2) gives [[]].
std::string Nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST_F(SdkInput, ConfigurationNestedTooDeepIsRefusedNamingTheFile) {
    // With 200000 levels the text has to be stopped by a depth limit and reported, not followed
    // down until the stack runs out.
    auto file = dir.Write("deep/sdk.json", R"({"messages": [)" + Nested(200000) + "]}");
    DesktopSdk::sConfigFile = file;
    EXPECT_FALSE(DesktopSdk::InstallFromDefaultFiles());
    EXPECT_TRUE(log->Contains(LogLevel::Error, file.string() + ": not JSON: ")) << PrintToString(log->Messages());
    EXPECT_TRUE(log->Contains(LogLevel::Error, "nesting too deep"));
}

TEST_F(SdkInput, ConfigurationNumbersAreExact) {
    // 4294967296 is 2^32 and would become 0 if cut to 32 bits, and 4294967302 would become 6, a
    // function number in use. The leading plus is refused too, although many number parsers accept
    // it.
    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"messages": [{"afterFrames": 1.5, "message": "x"}]})", "\"afterFrames\" must be a whole number"},
        {R"({"messages": [{"afterFrames": 4294967296, "message": "x"}]})", "\"afterFrames\" must be a whole number"},
        {R"({"functions": {"+5": "x"}})", "'functions' keys must be function numbers, not '+5'"},
        {R"({"functions": {"4294967302": "x"}})", "'functions' keys must be function numbers"},
    };
    for (auto& c : cases) {
        // Without this an error logged for an earlier row could satisfy the check of a later one.
        log->Clear();
        DesktopSdk::sConfigFile = dir.Write("sdk.json", c.json);
        EXPECT_FALSE(DesktopSdk::InstallFromDefaultFiles()) << c.json;
        EXPECT_TRUE(log->Contains(LogLevel::Error, c.error)) << PrintToString(log->Messages());
    }
}

// Messages the stand-in delivers from its configuration: a "msgType" that is not an exact 32-bit
// integer (or its whole decimal text) loses the message with an error, the rest are routed.
TEST_F(SdkInput, MessageTypeIsAnExactInteger) {
    // The first five types are refused: too large, fractional, 2^32 + 1 (which would wrap to 1),
    // trailing letters and a leading space. "1011" and 7.0 are accepted. The last message is a
    // string whose 300 nested arrays are parsed only on arrival, so it passes installation and
    // fails there.
    DesktopSdk::sConfigFile = dir.Write("sdk.json", R"({"messages": [
        {"msgType": 1e30}, {"msgType": 1.5}, {"msgType": 4294967297}, {"msgType": "12abc"}, {"msgType": " 7"},
        {"msgType": "1011", "name": "onAdReward"}, {"msgType": 7.0},
        "{\"msgType\": 1011, \"name\": \"onAdReward\", \"deep\": )" +
                                                        Nested(300) + R"(}"]})");
    ASSERT_TRUE(DesktopSdk::InstallFromDefaultFiles()) << PrintToString(log->Messages());
    std::vector<std::string> general, reward;
    StartHelper([&](SDKHelper& h) {
        h.onReceiveMessage = [&](const std::string& m) { general.push_back(m); };
        h.onAdReward = [&](const std::string& m) { reward.push_back(m); };
    });
    // An advert callback needs a frame after the one that pumps its message, so the frame run by
    // StartHelper is not enough.
    for (int i = 0; i < 3; ++i) Frame();
    // The value was accepted as a whole number, yet the delivered text still says 7.0.
    EXPECT_EQ(general, std::vector<std::string>{R"({"msgType":7.0})"});
    EXPECT_EQ(reward, std::vector<std::string>{R"({"msgType":"1011","name":"onAdReward"})"});
    EXPECT_EQ(log->Count("\"msgType\" must be an integer of -2147483648..2147483647 or its decimal text"), 5u)
        << PrintToString(log->Messages());
    EXPECT_TRUE(log->Contains(LogLevel::Error, "ReceiveMessage json exception:"));
}

}  // namespace
