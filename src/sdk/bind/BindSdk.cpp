/*
 * Publishes the SDK classes to Lua scripts. BindSdk hands RegisterAll four functions, each of
 * which describes one table or class as a chain of names paired with C++ members, so a script call
 * ends in the same static or instance method that C++ code uses. Nothing is kept here: the state
 * scripts see lives in the bound classes, and the quoted names are the contract with the scripts.
 */
#include "sdk/bind/BindSdk.h"

#include "lua/bind/BindSupport.h"
#include "lua/runtime/Lua.h"
#include "sdk/KelSystemTool.h"
#include "sdk/SDKHelper.h"
#include "sdk/TrakHelper.h"

namespace Vesk {

namespace {
// The Lua names are separate strings, so renaming a C++ member leaves scripts working, while
// changing a string breaks each script that uses it.
void BindSDKHelper(LuaEnv& env) {
    // instance and SdkType go through getters that read the static when called, and they get no
    // setter. CallSDKFun has a form for two arguments and one for three, both ending in the same
    // C++ call.
    LuaClass<SDKHelper>(env, "Vesk.SDKHelper")
        .Base<Engine::Component>()
        .Constant("AD_TYPE_LUMIO", SDKHelper::AD_TYPE_LUMIO)
        .Constant("AD_TYPE_ADMOB", SDKHelper::AD_TYPE_ADMOB)
        .Constant("AD_TYPE_HUAWEI", SDKHelper::AD_TYPE_HUAWEI)
        .Constant("SDK_GET_INFO", SDKHelper::SDK_GET_INFO)
        .Constant("SDK_TRACK_FIREBASE", SDKHelper::SDK_TRACK_FIREBASE)
        .Constant("SDK_LOAD_REWARD_AD", SDKHelper::SDK_LOAD_REWARD_AD)
        .Constant("SDK_SHOW_REWARD_AD", SDKHelper::SDK_SHOW_REWARD_AD)
        .Constant("SDK_IS_LOAD_REWARD_AD", SDKHelper::SDK_IS_LOAD_REWARD_AD)
        .Constant("PM_ON_AD_CALLBACK", SDKHelper::PM_ON_AD_CALLBACK)
        .StaticProperty("instance", [] { return SDKHelper::instance; })
        .StaticProperty("SdkType", [] { return SDKHelper::SdkType; })
        .Field("onAdInit", &SDKHelper::onAdInit)
        .Field("onAdLoaded", &SDKHelper::onAdLoaded)
        .Field("onAdShow", &SDKHelper::onAdShow)
        .Field("onAdClick", &SDKHelper::onAdClick)
        .Field("onAdClose", &SDKHelper::onAdClose)
        .Field("onAdError", &SDKHelper::onAdError)
        .Field("onAdReward", &SDKHelper::onAdReward)
        .Field("onAdRewardFailed", &SDKHelper::onAdRewardFailed)
        .Field("onAdPaid", &SDKHelper::onAdPaid)
        .Field("onReceiveMessage", &SDKHelper::onReceiveMessage)
        .Field("onAdInitMsg", &SDKHelper::onAdInitMsg)
        // The third parameter (a handler) is accepted and not used.
        .StaticFunction(
            "CallSDKFun", [](int ntype, const std::string& param) { return SDKHelper::CallSDKFun(ntype, param); },
            [](int ntype, const std::string& param, LuaRef) { return SDKHelper::CallSDKFun(ntype, param); })
        .StaticFunction("getServerHost", &SDKHelper::getServerHost)
        .StaticFunction("GetHandlerKey", &SDKHelper::GetHandlerKey)
        .Method("LoadRewardAd", [](SDKHelper& h, LuaCallStack stack) { h.LoadRewardAd(stack.text); })
        .Method("IsRewardAdLoaded", &SDKHelper::IsRewardAdLoaded)
        .Method("ShowRewardAd", &SDKHelper::ShowRewardAd)
        .Method("ReceiveMessage", &SDKHelper::ReceiveMessage);
}

// Statics only: no constructor is bound, so scripts use the table itself.
void BindKelSystemTool(LuaEnv& env) {
    // javaClassName has a setter as well as a getter. Assigning it from a script replaces the
    // process-wide value that C++ code reads too.
    LuaStatics(env, "Vesk.KelSystemTool")
        .StaticProperty(
            "javaClassName", [] { return KelSystemTool::javaClassName; },
            [](std::string v) { KelSystemTool::javaClassName = std::move(v); })
        .StaticFunction("GetDeviceID", &KelSystemTool::GetDeviceID)
        .StaticFunction("GetCountryCode", &KelSystemTool::GetCountryCode)
        .StaticFunction("GetIDFA", &KelSystemTool::GetIDFA);
}

// Scripts share TrakHelper's static record with C++ callers. Even the IsAppFirstStart query can
// run the one-time setup, which stores the first-start marker.
void BindTrakHelper(LuaEnv& env) {
    // IsNeedUpdateResource answers false until trackResouceUpdateStart has been called with true.
    LuaStatics(env, "Vesk.TrakHelper")
        .StaticFunction("trackAppStart", &TrakHelper::trackAppStart)
        .StaticFunction("trackResouceUpdateStart", &TrakHelper::trackResouceUpdateStart)
        .StaticFunction("trackResouceUpdateComplete", &TrakHelper::trackResouceUpdateComplete)
        .StaticFunction("IsAppFirstStart", &TrakHelper::IsAppFirstStart)
        .StaticFunction("IsNeedUpdateResource", &TrakHelper::IsNeedUpdateResource);
}

// The texts read nil when absent (written as null in the JSON); assigning nil makes one absent.
void BindTrakData(LuaEnv& env) {
    // A record constructed by a script starts with absent texts and zero numbers and is separate
    // from the one TrakHelper sends. ToJson keeps its own key order, whatever order the fields
    // were assigned in.
    LuaClass<TrakData>(env, "Vesk.TrakData")
        .Constructor<>()
        .Field("country_code", &TrakData::country_code)
        .Field("channel", &TrakData::channel)
        .Field("put_on_mark", &TrakData::put_on_mark)
        .Field("operation_system", &TrakData::operation_system)
        .Field("device_model", &TrakData::device_model)
        .Field("device_id", &TrakData::device_id)
        .Field("client_version", &TrakData::client_version)
        .Field("sdk_uid", &TrakData::sdk_uid)
        .Field("now_date", &TrakData::now_date)
        .Field("now_time", &TrakData::now_time)
        .Field("step", &TrakData::step)
        .Field("app_first_start", &TrakData::app_first_start)
        .Field("resource_update_state", &TrakData::resource_update_state)
        .Method("ToJson", &TrakData::ToJson);
}

}  // namespace

// A further binding takes effect only once its function is added to this list.
void BindSdk(LuaEnv& env) { RegisterAll(env, {BindSDKHelper, BindKelSystemTool, BindTrakHelper, BindTrakData}); }

}  // namespace Vesk
