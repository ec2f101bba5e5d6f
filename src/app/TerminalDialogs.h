#pragma once
#include <optional>
#include <string>

#include "engine/Player.h"

namespace Vesk::App {

// Shows the system dialog on the terminal and answers it: automatically ("confirm", "cancel",
// "other") or with the user's choice read from standard input without blocking the frame loop.
class TerminalDialogs {
public:
    // `autoAnswer` empty: ask on standard input.
    TerminalDialogs(Engine::Player& player, std::string autoAnswer);
    ~TerminalDialogs();

private:
    void Poll();
    std::string m_AutoAnswer;
    std::string m_Line;
    bool m_StdinOpen = true;
};

}  // namespace Vesk::App
