// The SDK bridge and the analytics record from Lua.
#include <algorithm>

#include "SdkFixture.h"
#include "lua/bind/HostBindings.h"
#include "lua/runtime/Lua.h"

using namespace Vesk;
using namespace Vesk::Test;
using Framework::LogLevel;

namespace {

class SdkBinding : public SdkFixture {
protected:
    void SetUp() override {
        // The base fixture goes first because it resets the process-wide SDK state and builds the
        // scene; the bindings are then added to this test's own Lua environment.
        SdkFixture::SetUp();
        RegisterHostBindings(env);
    }
    LuaEnv env;
};

TEST_F(SdkBinding, LoadRewardAdLogsTheScriptsCallStack) {
    InstallStandIn(R"({"sdkType":"editor"})");
    StartHelper();
    env.DoString(R"(
        local function showShop()
            Vesk.SDKHelper.instance:LoadRewardAd()
        end
        showShop()
    )",
                 "shop.lua");
    const auto lines = log->Messages(LogLevel::Warning);
    // rfind from position 0 can match only at the start of a line, so a warning that merely
    // contains the text is not taken.
    auto it = std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("SDKHelper.LoadRewardAd called", 0) == 0; });
    // Ends the case when no warning matched, since the checks below dereference the iterator.
    ASSERT_NE(it, lines.end());
    // The traceback names the Lua function that asked and the line of the call, then its caller.
    EXPECT_NE(it->find("stack traceback:"), std::string::npos) << *it;
    EXPECT_NE(it->find("shop.lua:3: in local 'showShop'"), std::string::npos) << *it;
    EXPECT_NE(it->find("shop.lua:5: in main chunk"), std::string::npos) << *it;
    EXPECT_TRUE(helper->IsRewardAdLoaded());
}

TEST_F(SdkBinding, TrakDataTextsAreNilWhenAbsent) {
    auto data = env.DoString(R"(
        local d = Vesk.TrakData()
        assert(d.channel == nil and d.sdk_uid == nil and d.step == 0)
        d.channel = 'tap'
        d.sdk_uid = ''
        d.device_id = 'x'
        d.device_id = nil
        return d
    )",
                             "test")
                    .As<std::shared_ptr<TrakData>>(0);
    // An empty text set from Lua stays present, while assigning nil clears the value set before
    // it. ToJson keeps the two apart as "" and null.
    EXPECT_EQ(data->channel, "tap");
    EXPECT_EQ(data->sdk_uid, "");
    EXPECT_FALSE(data->device_id.has_value());
    const std::string json = data->ToJson();
    EXPECT_NE(json.find(R"("channel":"tap")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("sdk_uid":"")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("device_id":null)"), std::string::npos) << json;
}

}  // namespace
