#pragma once
#include "framework/FrameworkComponent.h"

namespace Vesk {

// Game data: build information, system forms (filled in by the boot chain).
class GameDataComponent : public Framework::FrameworkComponent {
public:
};

}  // namespace Vesk
