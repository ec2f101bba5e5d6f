#pragma once
#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// The framework's virtual file system.
class FileSystemComponent : public FrameworkComponent {
public:
};

}  // namespace Vesk::Framework
