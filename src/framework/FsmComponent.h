#pragma once
#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// The framework's state machines.
class FsmComponent : public FrameworkComponent {
public:
};

}  // namespace Vesk::Framework
