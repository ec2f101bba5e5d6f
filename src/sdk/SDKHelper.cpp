/*
 * Connects the native SDK with the script handlers in both directions. Calls go out through
 * CallSDKFun to the bridge found by _initSDK; messages come back through NativeMessaging, whose
 * Pump passes them to ReceiveMessage on the current instance. Advert notifications are then queued
 * for the next Update, while other messages go straight to onReceiveMessage. Awake has to claim
 * the instance first, because Start and Update do nothing on a component that does not hold it.
 */
#include "sdk/SDKHelper.h"

#include <nlohmann/json.hpp>

#include "engine/JsonInput.h"
#include "engine/Time.h"
#include "framework/Log.h"
#include "sdk/DesktopSdk.h"
#include "util/BuildSettings.h"

namespace Vesk {
using Framework::Log;

std::string SDKHelper::SdkType = "NotInit";

void LuaCallBackQueue::Enqueue(LuaCallBack1 cb) {
    std::lock_guard lock(m_Mutex);
    m_Items.push_back(std::move(cb));
}

std::vector<LuaCallBack1> LuaCallBackQueue::TakeAll() {
    std::lock_guard lock(m_Mutex);
    // Handlers are moved out under the lock and run by the caller without it, so a handler may
    // enqueue again without a deadlock; what it adds waits for the next TakeAll.
    std::vector<LuaCallBack1> out(std::make_move_iterator(m_Items.begin()), std::make_move_iterator(m_Items.end()));
    m_Items.clear();
    return out;
}

size_t LuaCallBackQueue::Count() const {
    std::lock_guard lock(m_Mutex);
    return m_Items.size();
}

std::string SDKHelper::KelSdkBridgeClass() { return BuildSettings::Current().GetString(BridgeClassSetting); }

SDKHelper::SDKHelper() = default;

SDKHelper::~SDKHelper() {
    // Only the component that holds the pointer clears it, so destroying a rejected duplicate
    // leaves the active one in place.
    if (instance == this) instance = nullptr;
}

void SDKHelper::Awake() {
    if (instance && instance != this) {
        Log::Error("must only one this script[SDKHelper], please remove other one]");
        return;
    }
    instance = this;
}

void SDKHelper::Start() {
    if (instance != this) return;
    // Has to come before _initSDK, which looks for the bridge only once.
    DesktopSdk::InstallFromDefaultFiles();
    _initSDK();
    static const char* accepted[] = {"lumio_cn", "oversea_tr", "oversea_en", "editor"};
    bool ok = false;
    for (auto* a : accepted) ok = ok || SdkType == a;
    if (!ok) Log::Warning("Error:请在配置文件kelgame_config.json中配置sdk_type");
}

void SDKHelper::Update() {
    if (instance != this) return;
    // Callbacks queued before this frame, then messages that arrived since the last one (whose
    // advert callbacks thereby wait for the next frame).
    for (auto& cb : callbackQueue.TakeAll())
        if (cb.action) cb.action(cb.param1);
    NativeMessaging::Pump();
}

void SDKHelper::OnApplicationQuit() {
    if (instance == this) instance = nullptr;
}

void SDKHelper::OnDestroy() {
    if (instance == this) instance = nullptr;
}

std::string SDKHelper::_initSDK() {
    if (_isInit) return SdkType;
    // Set before the lookup, so a failed one is not repeated. From then on CallSDKFun answers with
    // an empty string instead of "not init".
    _isInit = true;
    auto name = KelSdkBridgeClass();
    try {
        _bridgeClass = JavaInterop::FindBridgeClass(name);
    } catch (const std::exception& e) {
        Log::Error("Can not find the SDK bridge class '{0}': {1}", name, e.what());
        _bridgeClass.reset();
    }
    if (_bridgeClass) {
        _bridgeClass->initVantorMethodName("Game", "ReceiveMessage");
        SdkType = _bridgeClass->getSdkTypeStr();
        Log::Info("XXXXXX {0}", SdkType);
    }
    // An empty type falls back to "NotInit", which is not in the accepted list, so Start warns
    // about it.
    if (SdkType.empty()) SdkType = "NotInit";
    return SdkType;
}

void SDKHelper::ResetForTests() {
    _isInit = false;
    _bridgeClass.reset();
    SdkType = "NotInit";
    sHandlerKey = 0;
    NativeMessaging::Clear();
}

std::string SDKHelper::CallSDKFun(int ntype, const std::string& param, const LuaHandler& /*cb*/) {
    if (!_isInit) return "not init";
    if (!_bridgeClass) {
        Log::Warning("_bridgeClass is null");
        return "";
    }
    return _bridgeClass->callSDKFun(ntype, param);
}

void SDKHelper::LoadRewardAd(std::string_view callStack) {
    if (callStack.empty())
        Log::Warning("SDKHelper.LoadRewardAd called by the host (no script call stack)");
    else
        Log::Warning("SDKHelper.LoadRewardAd called\n{0}", callStack);
    CallSDKFun(SDK_LOAD_REWARD_AD, "");
}

// Both "not init" and the empty answer of a missing bridge count as not loaded.
bool SDKHelper::IsRewardAdLoaded() { return CallSDKFun(SDK_IS_LOAD_REWARD_AD, "") == "true"; }

// The result is true whatever the bridge answers; how the advert went arrives later as messages.
bool SDKHelper::ShowRewardAd(const std::string& scene) {
    CallSDKFun(SDK_SHOW_REWARD_AD, scene);
    return true;
}

std::string SDKHelper::getServerHost() { return CallSDKFun(SDK_GET_INFO, "KEL_GAME_AUTHURL"); }

// The atomic increment gives each caller its own key, starting at 1.
int64_t SDKHelper::GetHandlerKey() { return ++sHandlerKey; }

// Returns the address of the field in this component, so the caller sees whichever handler is set
// at that moment. The pointer is valid only while the component lives.
LuaHandler* SDKHelper::AdCallbackFor(const std::string& name) {
    struct Route {
        const char* name;
        LuaHandler SDKHelper::*field;
    };
    static const Route routes[] = {
        {MsgOnAdInit, &SDKHelper::onAdInit},     {MsgOnAdLoaded, &SDKHelper::onAdLoaded},
        {MsgOnAdShow, &SDKHelper::onAdShow},     {MsgOnAdClick, &SDKHelper::onAdClick},
        {MsgOnAdClose, &SDKHelper::onAdClose},   {MsgOnAdError, &SDKHelper::onAdError},
        {MsgOnAdReward, &SDKHelper::onAdReward}, {MsgOnAdRewardFailed, &SDKHelper::onAdRewardFailed},
        {MsgOnAdPaid, &SDKHelper::onAdPaid},
    };
    for (auto& r : routes)
        if (name == r.name) return &(this->*r.field);
    return nullptr;
}

void SDKHelper::ReceiveMessage(const std::string& msg) {
    Log::Info("ReceiveMessage:{0}", msg);
    nlohmann::json j;
    try {
        j = Engine::ParseJson(msg);
    } catch (const std::exception& e) {
        Log::Error("ReceiveMessage json exception:{0}", e.what());
        return;
    }
    // A missing or non-numeric "msgType" (or a missing "name") throws to the caller: the
    // message is lost, as the SDK contract has it.
    const auto& type = j.at("msgType");
    // Accepts the number 1011 as well as the text "1011".
    auto msgType =
        type.is_string() ? Engine::ParseDecimal<int>(type.get<std::string>()) : Engine::ExactInteger<int>(type);
    if (!msgType)
        throw std::runtime_error("\"msgType\" must be " + Engine::IntegerRangeText<int>() + " or its decimal text");
    if (*msgType != PM_ON_AD_CALLBACK) {
        if (onReceiveMessage) onReceiveMessage(msg);
        return;
    }
    auto name = j.at("name").get<std::string>();
    auto* callback = AdCallbackFor(name);
    if (!callback) {
        Log::Warning("invalid ad callback for:{0}", name);
        return;
    }
    // Stored even when no handler is set, so the init message is not lost to a script that
    // registers late.
    if (name == MsgOnAdInit) onAdInitMsg = msg;
    // The queue gets a copy of the handler, so changing the field before the next Update does not
    // affect this notification.
    if (*callback)
        callbackQueue.Enqueue(LuaCallBack1{*callback, msg});
    else
        Log::Warning("not set callback for:{0}", name);
}

namespace {
struct Posted {
    std::string object, method, message;
    int64_t dueFrame = 0;
};
std::mutex g_PostMutex;
std::deque<Posted> g_Posted;
}  // namespace

void NativeMessaging::Send(std::string objectName, std::string methodName, std::string message, int afterFrames) {
    std::lock_guard lock(g_PostMutex);
    // With frameCount at 100, a delay of 3 gives frame 103; without a delay the 0 makes the
    // message due at the next Pump.
    g_Posted.push_back({std::move(objectName), std::move(methodName), std::move(message),
                        afterFrames > 0 ? Engine::Time::frameCount + afterFrames : 0});
}

void NativeMessaging::Clear() {
    std::lock_guard lock(g_PostMutex);
    g_Posted.clear();
}

void NativeMessaging::Pump() {
    std::deque<Posted> batch;
    {
        std::lock_guard lock(g_PostMutex);
        for (auto it = g_Posted.begin(); it != g_Posted.end();) {
            // Due messages leave in posting order, and the rest keep their places for a later
            // frame.
            if (it->dueFrame <= Engine::Time::frameCount) {
                batch.push_back(std::move(*it));
                it = g_Posted.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Delivery runs without the lock because a handler may cause another Send, which takes the
    // same mutex. Such a message waits for the next Pump.
    for (auto& p : batch) {
        if (p.object != "Game" || p.method != "ReceiveMessage" || !SDKHelper::instance) {
            Log::Warning("Native message for '{0}.{1}' has no receiver; dropped.", p.object, p.method);
            continue;
        }
        // Caught for each message, so one that ReceiveMessage rejects does not stop the rest of
        // the batch.
        try {
            SDKHelper::instance->ReceiveMessage(p.message);
        } catch (const std::exception& e) {
            Log::Error("ReceiveMessage failed: {0}", e.what());
        }
    }
}

}  // namespace Vesk
