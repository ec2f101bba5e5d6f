#include "app/TerminalDialogs.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "boot/DialogForm.h"
#include "boot/Game.h"
#include "boot/GameDataComponent.h"
#include "engine/Time.h"
#include "framework/Log.h"

namespace Vesk::App {

namespace {
const char* Name(DialogForm::Choice c) {
    switch (c) {
        case DialogForm::Choice::Confirm: return "confirm";
        case DialogForm::Choice::Cancel: return "cancel";
        case DialogForm::Choice::Other: return "other";
    }
    return "confirm";
}

DialogForm* OpenDialog() {
    auto* data = Game::GameData();
    auto* form = data ? data->mDialogUI.get() : nullptr;
    return form && form->IsOpen() ? form : nullptr;
}

// The visible button matching `answer` ("1", "2", "confirm", "c", ...).
std::optional<DialogForm::Choice> Match(const DialogForm& form, std::string answer) {
    while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back()))) answer.pop_back();
    while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.front()))) answer.erase(0, 1);
    auto buttons = form.VisibleButtons();
    for (size_t i = 0; i < buttons.size(); ++i) {
        std::string name = Name(buttons[i].first);
        if (answer == std::to_string(i + 1) || answer == name || (answer.size() == 1 && answer[0] == name[0]))
            return buttons[i].first;
    }
    return std::nullopt;
}
}  // namespace

TerminalDialogs::TerminalDialogs(Engine::Player& player, std::string autoAnswer) : m_AutoAnswer(std::move(autoAnswer)) {
    DialogForm::s_OnOpened = [this](DialogForm& form) {
        std::string text = fmt::format("Dialog: {0}\n  {1}\n", form.Title(), form.Message());
        auto buttons = form.VisibleButtons();
        for (size_t i = 0; i < buttons.size(); ++i)
            text += fmt::format("  [{0}] {1} ({2})\n", i + 1, buttons[i].second, Name(buttons[i].first));
        if (!m_AutoAnswer.empty()) {
            // The same dialog again is a retry that failed at once: answering it every frame
            // would hammer the server, so each repeat waits twice as long (0.25 s up to 4 s).
            std::string key = form.Title() + "\n" + form.Message();
            m_Repeats = key == m_LastDialog ? m_Repeats + 1 : 0;
            m_LastDialog = std::move(key);
            const double delay = m_Repeats == 0 ? 0.0 : std::min(0.25 * double(1u << std::min(m_Repeats - 1, 4)), 4.0);
            m_AnswerAt = Engine::Time::realtimeSinceStartup + delay;
            m_Pending = true;
            if (delay > 0)
                Framework::Log::Info("{0}  answered automatically in {1} s (repeat {2}): {3}", text, delay, m_Repeats,
                                     m_AutoAnswer);
            else
                Framework::Log::Info("{0}  answered automatically: {1}", text, m_AutoAnswer);
            return;
        }
        std::cerr << text << "Answer with the button's number or name: " << std::flush;
    };
    if (m_AutoAnswer.empty())
        player.AddPollHook([this] { Poll(); });
    else
        player.AddPollHook([this] { Answer(); });
}

// Pressed in a later frame, like a player's tap, never inside the code that opened the dialog.
void TerminalDialogs::Answer() {
    if (!m_Pending || Engine::Time::realtimeSinceStartup < m_AnswerAt) return;
    m_Pending = false;
    if (auto* f = OpenDialog()) {
        if (auto c = Match(*f, m_AutoAnswer))
            f->Click(*c);
        else
            Framework::Log::Warning("The dialog has no '{0}' button; it stays open.", m_AutoAnswer);
    }
}

TerminalDialogs::~TerminalDialogs() { DialogForm::s_OnOpened = nullptr; }

void TerminalDialogs::Poll() {
    if (!m_StdinOpen) return;
    auto* form = OpenDialog();
    if (!form) return;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP))) {
        char buf[256];
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            m_StdinOpen = false;
            Framework::Log::Warning("Standard input is closed: the dialog cannot be answered (use --answer-dialogs).");
            return;
        }
        m_Line.append(buf, static_cast<size_t>(n));
        for (auto nl = m_Line.find('\n'); nl != std::string::npos; nl = m_Line.find('\n')) {
            std::string line = m_Line.substr(0, nl);
            m_Line.erase(0, nl + 1);
            if (auto c = Match(*form, line)) {
                form->Click(*c);
                m_Line.clear();
                return;
            }
            std::cerr << "No such button: '" << line << "'. Answer with the button's number or name: " << std::flush;
        }
    }
}

}  // namespace Vesk::App
