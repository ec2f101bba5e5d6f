#pragma once
#include <optional>
#include <string>

#include "engine/Player.h"

namespace Vesk::App {

// Shows the system dialog on the terminal and answers it: automatically ("confirm", "cancel",
// "other") or with the user's choice read from standard input without blocking the frame loop.
// An automatic answer is pressed in the next frame; when the same dialog opens again (a retry
// that failed), each repeat waits twice as long as the one before: 0.25 s, 0.5 s, 1 s, 2 s, then
// 4 s, in the player's real time (so a fixed-step run repeats exactly).
class TerminalDialogs {
public:
    // `autoAnswer` empty: ask on standard input.
    TerminalDialogs(Engine::Player& player, std::string autoAnswer);
    ~TerminalDialogs();

private:
    void Poll();
    void Answer();
    std::string m_AutoAnswer;
    std::string m_LastDialog;  // title and message of the dialog answered last
    int m_Repeats = 0;
    double m_AnswerAt = 0.0;
    bool m_Pending = false;
    std::string m_Line;
    bool m_StdinOpen = true;
};

}  // namespace Vesk::App
