#pragma once
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sdk/TrakData.h"

namespace Vesk {

// Reports the launch milestones (application start, resource-update decision, update finished)
// to the analytics service: one POST of a form field "json" per report, fire and forget.
class TrakHelper {
public:
    static constexpr int sStepForAppStart = 1;
    static constexpr int sStepForResouceUpdate = 2;
    static constexpr int sResourceUpdateNone = -1;
    static constexpr int sResourceNotNeedUpdate = 3;
    static constexpr int sResourceUpdateComplete = 1;
    static constexpr const char* FirstStartKey = "_kel_app_first_start_";
    static constexpr const char* CurLangKey = "CurLang";
    static constexpr const char* FlowPath = "/trak/applaunch/flow";

    static inline std::shared_ptr<TrakData> sData;
    static inline std::optional<std::string> sHost;
    static inline bool sIsAppFirstStart = false;
    static inline bool sNeedResourceUpdate = false;
    // The local clock; tests fix it.
    static inline std::function<std::tm()> sLocalClock;

    static void trackAppStart();
    static void trackResouceUpdateStart(bool needUpdate);
    static void trackResouceUpdateComplete();
    static bool IsAppFirstStart();
    static bool IsNeedUpdateResource() { return sNeedResourceUpdate; }

    // Forgets the process's record, host and decision (tests).
    static void Reset();

private:
    static void _init();
    static void Report(int step, int state);
    static void sendAppLaunchFlow();
};

}  // namespace Vesk
