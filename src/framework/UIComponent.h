#pragma once
#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// The framework's UI manager.
class UIComponent : public FrameworkComponent {
public:
};

}  // namespace Vesk::Framework
