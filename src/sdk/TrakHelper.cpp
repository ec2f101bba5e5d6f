#include "sdk/TrakHelper.h"

#include <atomic>
#include <fmt/format.h>

#include "engine/PreferenceStore.h"
#include "engine/SystemInfo.h"
#include "framework/GameEntry.h"
#include "framework/Log.h"
#include "framework/Version.h"
#include "framework/WebForm.h"
#include "framework/WebRequestComponent.h"
#include "sdk/DesktopSdk.h"
#include "sdk/KelSystemTool.h"
#include "sdk/SDKHelper.h"

namespace Vesk {
using Framework::Log;

void TrakHelper::Reset() {
    sData.reset();
    sHost.reset();
    sIsAppFirstStart = false;
    sNeedResourceUpdate = false;
}

void TrakHelper::_init() {
    if (sData) return;
    sData = std::make_shared<TrakData>();
    auto channel = SDKHelper::CallSDKFun(SDKHelper::SDK_GET_INFO, "KEL_GAME_CHANNEL");
    auto subChannel = SDKHelper::CallSDKFun(SDKHelper::SDK_GET_INFO, "KEL_GAME_SUB_CHANNEL");
    auto model = Engine::SystemInfo::deviceModel();
    auto os = Engine::SystemInfo::operatingSystem();
    auto deviceId = KelSystemTool::GetDeviceID();
    int lang = 1;
    if (Engine::PlayerPrefs::HasKey(CurLangKey)) lang = Engine::PlayerPrefs::GetInt(CurLangKey, 1);
    sData->country_code = std::to_string(lang);
    sData->channel = channel;
    sData->put_on_mark = subChannel;
    sData->operation_system = os;
    sData->device_model = model;
    sData->device_id = deviceId;
    // The product's version from its build information (read earlier in the launch), not the host's.
    sData->client_version = Framework::Version::GameVersion();
    sData->sdk_uid = "";
    if (!Engine::PlayerPrefs::HasKey(FirstStartKey)) {
        Engine::PlayerPrefs::SetInt(FirstStartKey, 1);
        // The marker must survive a crash of this first run, or the next run would claim to be
        // the first one too.
        Engine::PlayerPrefs::Save();
        sIsAppFirstStart = true;
    } else {
        sIsAppFirstStart = false;
    }
}

bool TrakHelper::IsAppFirstStart() {
    _init();
    return sIsAppFirstStart;
}

void TrakHelper::trackAppStart() { Report(sStepForAppStart, sResourceUpdateNone); }

void TrakHelper::trackResouceUpdateStart(bool needUpdate) {
    sNeedResourceUpdate = needUpdate;
    Report(sStepForResouceUpdate, needUpdate ? sResourceUpdateNone : sResourceNotNeedUpdate);
}

void TrakHelper::trackResouceUpdateComplete() { Report(sStepForResouceUpdate, sResourceUpdateComplete); }

void TrakHelper::Report(int step, int state) {
    _init();
    std::tm t{};
    if (sLocalClock) {
        t = sLocalClock();
    } else {
        std::time_t now = std::time(nullptr);
        localtime_r(&now, &t);
    }
    sData->now_date = fmt::format("{0:04}-{1:02}-{2:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    sData->now_time = fmt::format("{0:04}-{1:02}-{2:02} {3:02}:{4:02}:{5:02}", t.tm_year + 1900, t.tm_mon + 1,
                                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    sData->step = step;
    sData->app_first_start = IsAppFirstStart() ? 1 : 2;
    sData->resource_update_state = state;
    sendAppLaunchFlow();
}

namespace {
// On the desktop stand-in an empty address warns once, saying what to set; an address set empty
// on purpose is no news. Logs that instead and answers true when the warning is not due.
bool QuietEmptyHost() {
    auto sdk = DesktopSdk::sInstalled.lock();
    if (!sdk) return false;
    static std::atomic<bool> s_Warned{false};
    if (sdk->ConfiguresInfo("KEL_GAME_AUTHURL")) {
        Log::Info("app flow trak host: (set empty in sdk.json: launch reports are not sent)");
        return true;
    }
    if (!s_Warned.exchange(true)) {
        Log::Warning(
            "app flow trak host: (no address: set info.KEL_GAME_AUTHURL in sdk.json, \"\" to go without "
            "launch reports and silence this warning)");
        return true;
    }
    Log::Debug("app flow trak host:");
    return true;
}
}  // namespace

void TrakHelper::sendAppLaunchFlow() {
    if (!sHost || sHost->empty()) {
        sHost = SDKHelper::getServerHost();
        // Before the bridge has started there is no address, only the "not init" answer.
        if (*sHost == "not init") sHost = std::string();
    }
    const std::string& host = *sHost;
    Framework::WebForm form;
    form.AddField("json", sData->ToJson());
    if (!host.empty() || !QuietEmptyHost()) Log::Warning("app flow trak host:{0}", host);
    if (host.empty()) return;
    auto* web = Framework::GameEntry::GetComponent<Framework::WebRequestComponent>();
    if (!web) {
        Log::Warning("No web-request component: the launch report is not sent.");
        return;
    }
    // The user data is a snapshot: the record itself is reused by the next report.
    web->AddWebRequest(host + FlowPath, form, std::make_shared<const TrakData>(*sData));
}

}  // namespace Vesk
