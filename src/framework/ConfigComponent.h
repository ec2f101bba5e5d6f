#pragma once
#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// The framework's configuration values.
class ConfigComponent : public FrameworkComponent {
public:
};

}  // namespace Vesk::Framework
