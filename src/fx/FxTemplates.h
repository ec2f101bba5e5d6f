#pragma once

namespace Vesk {

// Registers the template readers of the presentation components (docs/effects-presentation.md).
void InstallFxTemplates();

}  // namespace Vesk
