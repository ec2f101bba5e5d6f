#pragma once
#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// The framework's resource manager (resource mode, version list, update, asset loading).
class ResourceComponent : public FrameworkComponent {
public:
};

}  // namespace Vesk::Framework
