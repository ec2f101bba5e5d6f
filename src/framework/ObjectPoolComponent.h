#pragma once
#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// The framework's object pools.
class ObjectPoolComponent : public FrameworkComponent {
public:
};

}  // namespace Vesk::Framework
