#pragma once

namespace Vesk {

// Registers the template readers of the input widgets (docs/widgets.md).
void InstallWidgetTemplates();

}  // namespace Vesk
