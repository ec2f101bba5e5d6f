#pragma once
#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// The framework's entity manager.
class EntityComponent : public FrameworkComponent {
public:
};

}  // namespace Vesk::Framework
