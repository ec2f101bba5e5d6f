#pragma once
#include "framework/FrameworkComponent.h"

namespace Vesk {

// Advances the live particle effects every frame.
class EffectComponent : public Framework::FrameworkComponent {
public:
};

}  // namespace Vesk
