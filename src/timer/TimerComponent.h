#pragma once
#include <cstdint>
#include <memory>

#include "framework/FrameworkComponent.h"
#include "timer/TimerHelper.h"

namespace Vesk {

// Timers for game code: one scheduler on game time (slowed, sped up or stopped by the time
// scale) and one on real time, both ticked once per frame.
class TimerComponent : public Framework::FrameworkComponent {
public:
    void Awake() override;
    void Update() override;
    void OnDestroy() override;

    int32_t Add(int32_t delay, int32_t cycle, TimerHelper::Handler handler);
    int32_t AddUnscaled(int32_t delay, int32_t cycle, TimerHelper::Handler handler);
    void Delete(int32_t id);
    void DeleteUnscaled(int32_t id);
    // Drops every pending timer of both schedulers without running it; clocks and serial
    // numbers start again from zero and one.
    void DeleteAll();

    // Shared so that a scheduler replaced by DeleteAll from inside one of its own handlers stays
    // alive until its tick has unwound.
    std::shared_ptr<TimerHelper> mHelper;
    std::shared_ptr<TimerHelper> mUnscaledTimeHelper;
    int32_t mTimerCount = 0;  // mHelper->Count() sampled each frame before the ticks

private:
    static std::shared_ptr<TimerHelper> NewHelper();
    TimerHelper& Game();
    TimerHelper& Unscaled();
};

}  // namespace Vesk
