/*
 * Turns the rendering options of the command line into a render session for one player.
 * AddRenderOptions binds the options to one process-wide set, which the RenderScope constructor
 * reads after parsing to check them and start the session. Finish must be called after the run to
 * write the last screenshot and settle the exit code. Without any such option the scope holds no
 * session and changes nothing.
 */
#include "app/RenderOptions.h"

#include <charconv>

#include "engine/Application.h"
#include "framework/Log.h"

namespace Vesk::App {

namespace {
// One set per process: a command line runs one command.
RenderCommandOptions& Options() {
    static RenderCommandOptions s_Options;
    return s_Options;
}

// Accepts only text that is a number to its last character: '12px', ' 12', '+12' and values too
// large for int fail. A minus sign passes, so callers check the range.
bool ParseInt(std::string_view s, int& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}
}  // namespace

bool ParseRenderSize(const std::string& text, int& width, int& height) {
    // Splits at the first 'x': '1280x720' gives 1280 and 720, while '1280x720x2' fails because
    // '720x2' is not a number. The outputs may have been changed even when the answer is false.
    auto x = text.find('x');
    if (x == std::string::npos) return false;
    if (!ParseInt(std::string_view(text).substr(0, x), width) ||
        !ParseInt(std::string_view(text).substr(x + 1), height))
        return false;
    return width > 0 && height > 0 && width <= 16384 && height <= 16384;
}

void AddRenderOptions(CLI::App& cmd) {
    auto& o = Options();
    cmd.add_flag("--window", o.window, "Show the game in a resizable window (closing it quits)");
    cmd.add_option("--screenshot", o.screenshot, "Write the last frame drawn to this PNG file");
    cmd.add_option("--screenshot-every", o.screenshotEvery, "Write every K-th frame as DIR/frame_NNNNNN.png")
        ->expected(2)
        ->type_name("K DIR");
    cmd.add_option("--render-size", o.size, "Size of the window or the offscreen frame, WxH (default 1280x720)");
}

RenderScope::RenderScope(Engine::Player& player) {
    const auto& o = Options();
    // m_Ok stays true here: a headless run is a success, and Finish then returns its code
    // unchanged.
    if (!o.Wanted()) return;
    Engine::RenderSettings s;
    s.device.backend = o.window ? Engine::RenderBackend::Window : Engine::RenderBackend::Offscreen;
    s.device.title = Engine::Application::productName;
    s.device.vsync = o.window;
    if (!ParseRenderSize(o.size, s.device.width, s.device.height)) {
        Framework::Log::Error("--render-size '{0}': expected WxH, each 1..16384.", o.size);
        m_Ok = false;
        return;
    }
    s.screenshot = o.screenshot;
    if (!o.screenshotEvery.empty()) {
        if (o.screenshotEvery.size() != 2 || !ParseInt(o.screenshotEvery[0], s.screenshotEvery) ||
            s.screenshotEvery <= 0) {
            Framework::Log::Error("--screenshot-every: expected a positive frame count K and a directory.");
            m_Ok = false;
            return;
        }
        s.screenshotDir = o.screenshotEvery[1];
    }
    std::string error;
    m_Session = Engine::RenderSession::Start(player, s, &error);
    if (!m_Session) {
        Framework::Log::Error("Cannot start the renderer: {0}", error);
        m_Ok = false;
        return;
    }
    Framework::Log::Info("Rendering {0}x{1} with SDL's {2} renderer ({3}).", m_Session->device().width(),
                         m_Session->device().height(), m_Session->device().rendererName(),
                         o.window ? "window" : "offscreen");
}

RenderScope::~RenderScope() = default;

int RenderScope::Finish(int exitCode) {
    if (!m_Session) return exitCode;
    std::string error;
    bool written = m_Session->Finish(&error);
    if (!written)
        Framework::Log::Error("Cannot write the screenshot: {0}", error);
    else if (!Options().screenshot.empty())
        Framework::Log::Info("Screenshot written to '{0}'.", Options().screenshot);
    // Ends the session now rather than at the end of the scope; a second Finish would just return
    // its argument.
    m_Session.reset();
    // A failed write turns 0 into 1, but a run that already failed with 2 keeps its 2.
    return written || exitCode != 0 ? exitCode : 1;
}

}  // namespace Vesk::App
