/*
 * Records requested addresses and passes focus and pause changes on to the current player. Each
 * setter stores the new state before telling the player, so code run by that call already reads
 * the new value; with no current player the state is still kept.
 */
#include "engine/Application.h"

#include "engine/Console.h"
#include "engine/Player.h"

namespace Vesk::Engine {

void Application::OpenURL(std::string_view url) {
    // The address comes from outside (a server answer): keep it to one printable line in the log.
    std::string shown;
    shown.reserve(url.size());
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : url) {
        if (c >= 0x20 && c != 0x7f) {
            shown.push_back(static_cast<char>(c));
        } else {
            // A newline (0x0A) turns into %0A, while a literal % stays as it is.
            shown += "%";
            shown.push_back(kHex[c >> 4]);
            shown.push_back(kHex[c & 15]);
        }
    }
    Console::Log("OpenURL (not opened on this platform): " + shown);
    constexpr size_t kKept = 64;
    if (openedURLs.size() >= kKept) openedURLs.erase(openedURLs.begin());
    // The raw address is kept, not the escaped text.
    openedURLs.emplace_back(url);
}

void Application::SetFocus(bool hasFocus) {
    if (hasFocus == isFocused) return;
    isFocused = hasFocus;
    if (auto* player = Player::Current()) player->SetFocus(hasFocus);
}

void Application::SetPaused(bool paused) {
    if (paused == isPaused) return;
    isPaused = paused;
    if (auto* player = Player::Current()) player->SetPause(paused);
}

}  // namespace Vesk::Engine
