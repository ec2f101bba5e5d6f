#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boot/DialogParams.h"
#include "engine/Component.h"
#include "engine/ComponentRef.h"
#include "engine/UI.h"

namespace Vesk {

// The system dialog: a title, a message and one row of buttons per mode. A button press hides
// the dialog, runs that button's callback with the user data, then resets the form.
class DialogForm : public Engine::Component {
public:
    enum class Choice { Confirm, Cancel, Other };

    Engine::ComponentRef<Engine::Text> mTitleText;
    Engine::ComponentRef<Engine::Text> mMessageText;
    std::vector<std::weak_ptr<Engine::GameObject>> mModeObjects;
    std::vector<Engine::ComponentRef<Engine::Text>> mConfirmTexts, mCancelTexts, mOtherTexts;
    std::shared_ptr<DialogParams> mDialogParams;
    int mDialogMode = 1;
    bool mPauseGame = false;
    std::any mUserData;
    DialogParams::Callback mOnClickConfirm, mOnClickCancel, mOnClickOther;

    int DialogMode() const { return mDialogMode; }
    bool PauseGame() const { return mPauseGame; }
    const std::any& UserData() const { return mUserData; }

    // `userData` must hold a std::shared_ptr<DialogParams> (anything else throws
    // std::bad_any_cast); an empty pointer is logged and ignored.
    void OnOpen(const std::any& userData);
    void OnConfirmButtonClick() { Press(mOnClickConfirm); }
    void OnCancelButtonClick() { Press(mOnClickCancel); }
    void OnOtherButtonClick() { Press(mOnClickOther); }
    void OnClose(bool isShutdown, const std::any& userData);
    void Click(Choice choice);

    // The buttons the open mode shows, in row order, with their labels.
    std::vector<std::pair<Choice, std::string>> VisibleButtons() const;
    std::string Title() const { return mTitleText ? mTitleText->text : std::string(); }
    std::string Message() const { return mMessageText ? mMessageText->text : std::string(); }
    bool IsOpen() const;

    // Called after every open (the terminal shows the dialog and asks for an answer). Process-wide.
    static inline std::function<void(DialogForm&)> s_OnOpened;
    // Wires the form to a dialog scene object built from the dialog template.
    void Bind(Engine::GameObject& root);

private:
    void Press(const DialogParams::Callback& callback);
    void SetLabels(const std::vector<Engine::ComponentRef<Engine::Text>>& labels, const std::string& text,
                   const char* defaultKey);
    struct ButtonRef {
        Choice choice;
        Engine::ComponentRef<Engine::Text> label;
        int mode;
    };
    std::vector<ButtonRef> m_Buttons;
    uint64_t m_Generation = 0;
};

}  // namespace Vesk
