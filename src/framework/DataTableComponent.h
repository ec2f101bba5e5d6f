#pragma once
#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// The framework's data tables.
class DataTableComponent : public FrameworkComponent {
public:
};

}  // namespace Vesk::Framework
