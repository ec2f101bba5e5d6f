#pragma once
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "engine/Player.h"
#include "engine/RenderSession.h"

namespace Vesk::App {

// What the command line asked to see: nothing (headless, the default), a window, screenshots.
struct RenderCommandOptions {
    bool window = false;
    std::string screenshot;                    // --screenshot FILE.png: the last frame
    std::vector<std::string> screenshotEvery;  // --screenshot-every K DIR
    std::string size = "1280x720";             // --render-size WxH
    bool Wanted() const { return window || !screenshot.empty() || !screenshotEvery.empty(); }
};

// Adds --window, --screenshot, --screenshot-every and --render-size to a frame-loop command.
void AddRenderOptions(CLI::App& cmd);

// The renderer of one run: started for the player when the command line asked for one, else
// nothing at all. ok() is false (and the reason logged) when it was asked for but cannot start.
class RenderScope {
public:
    explicit RenderScope(Engine::Player& player);
    ~RenderScope();
    bool ok() const { return m_Ok; }
    // Writes the final screenshot; a failure turns a successful exit code into 1.
    int Finish(int exitCode);

private:
    std::unique_ptr<Engine::RenderSession> m_Session;
    bool m_Ok = true;
};

// Parses "WxH"; false for anything else or a size outside 1..16384.
bool ParseRenderSize(const std::string& text, int& width, int& height);

}  // namespace Vesk::App
