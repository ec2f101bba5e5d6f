#pragma once
#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// The framework's downloads (current download speed).
class DownloadComponent : public FrameworkComponent {
public:
};

}  // namespace Vesk::Framework
