#pragma once
#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// The framework's network channels.
class NetworkComponent : public FrameworkComponent {
public:
};

}  // namespace Vesk::Framework
