#pragma once
#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// The framework's debugger window.
class DebuggerComponent : public FrameworkComponent {
public:
};

}  // namespace Vesk::Framework
