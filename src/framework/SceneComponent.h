#pragma once
#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// The framework's scene loading.
class SceneComponent : public FrameworkComponent {
public:
};

}  // namespace Vesk::Framework
