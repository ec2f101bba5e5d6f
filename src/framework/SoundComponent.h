#pragma once
#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// The framework's sound manager.
class SoundComponent : public FrameworkComponent {
public:
};

}  // namespace Vesk::Framework
