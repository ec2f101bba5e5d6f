/*
 * Fills a dialog scene object from a parameter object and turns button presses into callbacks.
 * Bind must come first: it collects the texts and the mode rows and hooks up the buttons. OnOpen
 * then shows the row for the requested mode and keeps the callbacks. A press goes from Click to
 * Press, which hides the dialog, runs the callback and resets the form through OnClose. A counter
 * raised by OnOpen tells Press whether the callback has opened another dialog in the meantime.
 */
#include "boot/DialogForm.h"

#include "boot/Game.h"
#include "boot/GameDataComponent.h"
#include "engine/GameObject.h"
#include "framework/BaseComponent.h"
#include "framework/LocalizationComponent.h"
#include "framework/Log.h"

namespace Vesk {

namespace {
// Falls back to the key itself when there is no localization component, so a button still gets a
// text.
std::string Localized(const char* key) {
    auto* l = Game::Localization();
    return l ? l->GetString(key) : std::string(key);
}
}  // namespace

void DialogForm::Bind(Engine::GameObject& root) {
    mTitleText = nullptr;
    mMessageText = nullptr;
    mModeObjects.clear();
    mConfirmTexts.clear();
    mCancelTexts.clear();
    mOtherTexts.clear();
    m_Buttons.clear();
    if (auto* t = root.Find("Panel/Title")) mTitleText = t->GetComponent<Engine::Text>();
    if (auto* t = root.Find("Panel/Message")) mMessageText = t->GetComponent<Engine::Text>();
    static const std::pair<const char*, Choice> kButtons[] = {
        {"Confirm", Choice::Confirm}, {"Cancel", Choice::Cancel}, {"Other", Choice::Other}};
    // The click handlers hold the form weakly: a button that outlives it finds no form, or a
    // destroyed one, and does nothing.
    std::weak_ptr<Engine::Component> self = weak_from_this();
    // Rows are numbered from 1 without gaps: with Mode1, Mode2 and Mode4 present the search stops
    // at 3 and Mode4 is not bound. Mode n is stored at index n - 1.
    for (int mode = 1;; ++mode) {
        auto* row = root.Find("Panel/Modes/Mode" + std::to_string(mode));
        if (!row) break;
        mModeObjects.push_back(row->SharedFromThis());
        for (auto& [name, choice] : kButtons) {
            auto* button = row->Find(name);
            if (!button) continue;
            Engine::ComponentRef<Engine::Text> label;
            if (auto* t = button->Find("Text")) label = t->GetComponent<Engine::Text>();
            auto& list = choice == Choice::Confirm  ? mConfirmTexts
                         : choice == Choice::Cancel ? mCancelTexts
                                                    : mOtherTexts;
            if (label) list.push_back(label);
            m_Buttons.push_back({choice, label, mode});
            if (auto* b = button->GetComponent<Engine::Button>()) {
                b->onClick.push_back([self, c = choice] {
                    if (auto s = self.lock(); s && !s->IsDestroyed()) static_cast<DialogForm*>(s.get())->Click(c);
                });
            }
        }
    }
}

void DialogForm::SetLabels(const std::vector<Engine::ComponentRef<Engine::Text>>& labels, const std::string& text,
                           const char* defaultKey) {
    const std::string value = text.empty() ? Localized(defaultKey) : text;
    for (auto& l : labels)
        if (l) l->text = value;
}

void DialogForm::OnOpen(const std::any& userData) {
    auto params = std::any_cast<std::shared_ptr<DialogParams>>(userData);
    // A dialog opened over another one replaces it: release what the old one held (its pause).
    if (mDialogParams) OnClose(false, {});
    ++m_Generation;
    mDialogParams = params;
    if (!params) {
        Framework::Log::Warning("DialogParams is invalid.");
        return;
    }
    mDialogMode = params->Mode;
    // Mode 2 activates index 1 and hides the other rows; a mode that has no row hides them all.
    for (size_t i = 0; i < mModeObjects.size(); ++i)
        if (auto go = mModeObjects[i].lock()) go->SetActive(static_cast<int>(i) == params->Mode - 1);
    if (mTitleText) mTitleText->text = params->Title;
    if (mMessageText) mMessageText->text = params->Message;
    mPauseGame = params->PauseGame;
    if (mPauseGame)
        if (auto* base = Game::Base()) base->PauseGame();
    // The any holds a std::string from here on, so a callback has to cast the user data to that
    // type.
    mUserData = params->UserData;
    SetLabels(mConfirmTexts, params->ConfirmText, "ConfirmButton");
    mOnClickConfirm = params->OnClickConfirm;
    SetLabels(mCancelTexts, params->CancelText, "CancelButton");
    mOnClickCancel = params->OnClickCancel;
    SetLabels(mOtherTexts, params->OtherText, "Dialog.OtherButton");
    mOnClickOther = params->OnClickOther;
    // Called last, so the hook sees the form completely filled.
    if (s_OnOpened) s_OnOpened(*this);
}

void DialogForm::Press(const DialogParams::Callback& callback) {
    if (auto* data = Game::GameData())
        data->CloseDialog();
    else if (auto* go = gameObject())
        go->SetActive(false);
    // Copies: the callback may open the next dialog, which replaces all of these.
    auto cb = callback;
    auto userData = mUserData;
    // If the form is at generation 1 and the callback opens a dialog, OnOpen first closes the old
    // one and then counts to 2. The mismatch skips the OnClose below, which would otherwise wipe
    // the new dialog.
    const uint64_t generation = m_Generation;
    if (cb) cb(userData);
    // A dialog opened by the callback stays as it was opened.
    if (generation == m_Generation) OnClose(false, {});
}

void DialogForm::Click(Choice choice) {
    switch (choice) {
        case Choice::Confirm: OnConfirmButtonClick(); break;
        case Choice::Cancel: OnCancelButtonClick(); break;
        case Choice::Other: OnOtherButtonClick(); break;
    }
}

void DialogForm::OnClose(bool, const std::any&) {
    // The flag is cleared further down, so closing twice resumes the game only once.
    if (mPauseGame)
        if (auto* base = Game::Base()) base->ResumeGame();
    mDialogMode = 1;
    if (mTitleText) mTitleText->text = "";
    if (mMessageText) mMessageText->text = "";
    mPauseGame = false;
    mUserData.reset();
    SetLabels(mConfirmTexts, "", "ConfirmButton");
    SetLabels(mCancelTexts, "", "CancelButton");
    SetLabels(mOtherTexts, "", "Dialog.OtherButton");
    mOnClickConfirm = nullptr;
    mOnClickCancel = nullptr;
    mOnClickOther = nullptr;
    // From here on IsOpen is false, and the next OnOpen has nothing to release.
    mDialogParams.reset();
}

std::vector<std::pair<DialogForm::Choice, std::string>> DialogForm::VisibleButtons() const {
    std::vector<std::pair<Choice, std::string>> out;
    for (auto& b : m_Buttons) {
        // Modes count from 1 and rows from 0; this check keeps the index below in range.
        if (b.mode < 1 || static_cast<size_t>(b.mode) > mModeObjects.size()) continue;
        auto row = mModeObjects[static_cast<size_t>(b.mode - 1)].lock();
        if (!row || !row->activeSelf()) continue;
        out.emplace_back(b.choice, b.label ? b.label->text : std::string());
    }
    return out;
}

bool DialogForm::IsOpen() const {
    auto* go = gameObject();
    return go && go->activeInHierarchy() && mDialogParams != nullptr;
}

}  // namespace Vesk
