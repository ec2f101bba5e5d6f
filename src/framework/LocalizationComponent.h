#pragma once
#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// The framework's localization (current language, dictionary lookup).
class LocalizationComponent : public FrameworkComponent {
public:
};

}  // namespace Vesk::Framework
