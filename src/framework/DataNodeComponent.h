#pragma once
#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// The framework's data-node tree.
class DataNodeComponent : public FrameworkComponent {
public:
};

}  // namespace Vesk::Framework
