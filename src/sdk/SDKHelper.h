#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Component.h"
#include "sdk/JavaInterop.h"

namespace Vesk {

// One advert callback waiting for the next frame.
struct LuaCallBack1 {
    std::function<void(const std::string&)> action;
    std::string param1;
};
using LuaHandler = std::function<void(const std::string&)>;

// First-in first-out queue that any thread may fill; the main thread drains it.
class LuaCallBackQueue {
public:
    void Enqueue(LuaCallBack1 cb);
    // Everything queued so far, oldest first.
    std::vector<LuaCallBack1> TakeAll();
    size_t Count() const;

private:
    mutable std::mutex m_Mutex;
    std::deque<LuaCallBack1> m_Items;
};

// The bridge to the native SDK, a component on the scene object "Game". SDK messages come in
// through ReceiveMessage; advert notifications reach Lua one frame later from Update.
class SDKHelper : public Engine::Component {
public:
    static constexpr int AD_TYPE_LUMIO = 1;
    static constexpr int AD_TYPE_ADMOB = 2;
    static constexpr int AD_TYPE_HUAWEI = 3;
    static constexpr int SDK_GET_INFO = 6;
    static constexpr int SDK_TRACK_FIREBASE = 25;
    static constexpr int SDK_LOAD_REWARD_AD = 30;
    static constexpr int SDK_SHOW_REWARD_AD = 31;
    static constexpr int SDK_IS_LOAD_REWARD_AD = 32;
    static constexpr int PM_ON_AD_CALLBACK = 1011;

    static constexpr const char* MsgOnAdInit = "onAdInit";
    static constexpr const char* MsgOnAdLoaded = "onAdLoaded";
    static constexpr const char* MsgOnAdShow = "onAdShow";
    static constexpr const char* MsgOnAdClick = "onAdClick";
    static constexpr const char* MsgOnAdClose = "onAdClose";
    static constexpr const char* MsgOnAdError = "onAdError";
    static constexpr const char* MsgOnAdReward = "onAdReward";
    static constexpr const char* MsgOnAdRewardFailed = "onAdRewardFailed";
    static constexpr const char* MsgOnAdPaid = "onAdPaid";

    // Build setting naming the Java bridge class.
    static constexpr const char* BridgeClassSetting = "KelSdkBridgeClass";
    static std::string KelSdkBridgeClass();

    static inline SDKHelper* instance = nullptr;
    static inline bool _isInit = false;
    static inline std::shared_ptr<ISdkBridgeClass> _bridgeClass;
    static inline std::atomic<int64_t> sHandlerKey{0};

    static std::string SdkType;

    LuaHandler onAdInit, onAdLoaded, onAdShow, onAdClick, onAdClose, onAdError, onAdReward, onAdRewardFailed, onAdPaid;
    LuaHandler onReceiveMessage;
    std::string onAdInitMsg;
    LuaCallBackQueue callbackQueue;

    SDKHelper();
    ~SDKHelper() override;
    void Awake() override;
    void Start() override;
    void Update() override;
    void OnApplicationQuit() override;
    void OnDestroy() override;

    static std::string CallSDKFun(int ntype, const std::string& param, const LuaHandler& cb = {});
    // Logs who asked at warning level: `callStack` is the caller's call stack (the Lua traceback
    // when a script calls), then starts loading a rewarded advert.
    void LoadRewardAd(std::string_view callStack = {});
    bool IsRewardAdLoaded();
    bool ShowRewardAd(const std::string& scene);
    static std::string getServerHost();
    void ReceiveMessage(const std::string& msg);
    static int64_t GetHandlerKey();

    static std::string _initSDK();
    // Forgets the process-wide bridge state (tests start each case from scratch).
    static void ResetForTests();

    // The callback field an advert name routes to; null for an unknown name.
    LuaHandler* AdCallbackFor(const std::string& name);
};

// The engine's native-to-script messaging: messages addressed to a scene object's method, posted
// from any thread and delivered on the main thread. Only "Game"/"ReceiveMessage" has a receiver.
class NativeMessaging {
public:
    // `afterFrames` > 0 holds the message back for that many frames.
    static void Send(std::string objectName, std::string methodName, std::string message, int afterFrames = 0);
    // Delivers everything due (called once per frame by SDKHelper after its own queue).
    static void Pump();
    static void Clear();
};

}  // namespace Vesk
