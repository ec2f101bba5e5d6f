#pragma once

namespace Vesk {

// Registers the template readers of TextProLinkClick and UIGraySwitch (docs/rich-text.md).
void InstallWidgetTextTemplates();

}  // namespace Vesk
