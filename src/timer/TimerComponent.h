#pragma once
#include "framework/FrameworkComponent.h"

namespace Vesk {

// Timers on game time and on real time.
class TimerComponent : public Framework::FrameworkComponent {
public:
};

}  // namespace Vesk
