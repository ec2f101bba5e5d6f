#pragma once
#include "framework/FrameworkComponent.h"

namespace Vesk {

// Owner of the Lua runtime environment.
class LuaComponent : public Framework::FrameworkComponent {
public:
};

}  // namespace Vesk
