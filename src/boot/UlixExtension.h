#pragma once
#include <memory>

#include "boot/DialogParams.h"

namespace Vesk {

namespace Framework {
class UIComponent;
}
class LoadingForm;

// The system dialog and loading screen as static calls (the UI manager argument is not used).
class UlixExtension {
public:
    static void OpenNativeDialog(Framework::UIComponent* uiComponent, std::shared_ptr<DialogParams> dialogParams);
    static LoadingForm* OpenLoadingUI(Framework::UIComponent* uiComponent);
    static void CloseLoadingUI();
};

}  // namespace Vesk
