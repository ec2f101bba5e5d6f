#pragma once
#include <any>
#include <functional>
#include <string>

namespace Vesk {

// What the system dialog shows and does. Mode 1 shows the confirm button only, mode 2 confirm
// and cancel (which buttons each mode has is set up in the dialog template).
class DialogParams {
public:
    using Callback = std::function<void(const std::any& userData)>;

    int Mode = 1;
    std::string Title;
    std::string Message;
    bool PauseGame = false;
    std::string ConfirmText;
    Callback OnClickConfirm;
    std::string CancelText;
    Callback OnClickCancel;
    std::string OtherText;
    Callback OnClickOther;
    std::string UserData;
};

}  // namespace Vesk
