#pragma once
#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// The framework's web requests.
class WebRequestComponent : public FrameworkComponent {
public:
};

}  // namespace Vesk::Framework
