// The window back end on a real X server (Xvfb, started here): it draws what the offscreen back
// end draws, and closing the window ends the run cleanly.
#include <SDL.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "engine/Input.h"
#include "engine/Player.h"
#include "engine/RectTransform.h"
#include "engine/RenderSession.h"
#include "engine/RenderTestSupport.h"
#include "engine/UI.h"

using namespace Vesk::Engine;

namespace {

std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        std::string dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// An Xvfb of our own on a display it picks (-displayfd), gone with the object.
class VirtualDisplay {
public:
    VirtualDisplay() {
        std::string xvfb = FindOnPath("Xvfb");
        if (xvfb.empty()) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            ::execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp",
                    "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Xvfb writes the display number once it accepts clients; a bounded wait.
        pollfd p{fds[0], POLLIN, 0};
        std::string number;
        while (m_Pid > 0 && ::poll(&p, 1, 15000) > 0) {
            char buf[16];
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<size_t>(n));
            if (number.find('\n') != std::string::npos) break;
        }
        ::close(fds[0]);
        while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
        if (!number.empty()) m_Display = ":" + number;
    }
    ~VirtualDisplay() {
        if (m_Pid <= 0) return;
        ::kill(m_Pid, SIGTERM);
        int status = 0;
        ::waitpid(m_Pid, &status, 0);
    }
    bool available() const { return !m_Display.empty(); }
    bool installed() const { return m_Pid > 0; }
    const std::string& display() const { return m_Display; }

private:
    pid_t m_Pid = -1;
    std::string m_Display;
};

class QuitProbe : public Component {
public:
    bool* quitted = nullptr;
    void OnApplicationQuit() override { *quitted = true; }
};

void BuildScene(Scene& scene) {
    auto canvas = scene.CreateGameObject("Canvas");
    canvas->AddComponent<RectTransform>();
    canvas->AddComponent<Canvas>();
    struct Box {
        Vector2 pos, size;
        Color color;
    };
    for (const Box& b :
         {Box{{-12, 4}, {40, 30}, {0.9f, 0.2f, 0.1f, 1}}, Box{{10, -6}, {36, 28}, {0.1f, 0.4f, 0.9f, 0.6f}}}) {
        auto go = canvas->CreateChild("Box");
        auto* rt = go->AddComponent<RectTransform>();
        rt->anchoredPosition = b.pos;
        rt->sizeDelta = b.size;
        go->AddComponent<Image>()->color = b.color;
    }
}

class RenderWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display.installed()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        ASSERT_TRUE(display.available()) << "Xvfb did not report a display";
        const char* old = std::getenv("DISPLAY");
        if (old) oldDisplay = old;
        ::setenv("DISPLAY", display.display().c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
    }
    void TearDown() override {
        if (oldDisplay.empty())
            ::unsetenv("DISPLAY");
        else
            ::setenv("DISPLAY", oldDisplay.c_str(), 1);
        ::unsetenv("SDL_VIDEODRIVER");
    }
    VirtualDisplay display;
    std::string oldDisplay;
};

void DrawCompareAndClose() {
    Scene scene;
    BuildScene(scene);
    bool quitted = false;
    auto probe = std::make_shared<QuitProbe>();
    probe->quitted = &quitted;
    scene.CreateGameObject("Probe")->AddComponentInstance(probe);
    ImageData offscreen = Vesk::Test::RenderOffscreen(scene, 96, 64);

    Player player(scene);
    RenderSettings settings;
    settings.device.backend = RenderBackend::Window;
    settings.device.width = 96;
    settings.device.height = 64;
    settings.device.resizable = false;
    settings.device.forceSoftware = true;  // the same rasteriser as offscreen, so pixels compare
    std::string error;
    auto session = RenderSession::Start(player, settings, &error);
    ASSERT_TRUE(session) << error;
    EXPECT_EQ(session->device().width(), 96);

    player.Step(0.0f);
    ImageData shown = session->device().ReadPixels();
    auto diff = CompareImages(offscreen, shown, Vesk::Test::kGoldenTolerance);
    EXPECT_TRUE(diff.Matches()) << diff.pixelsOverTolerance << " pixels differ by up to " << diff.maxChannelDelta;

    // The user closes the window: the run ends at once, through the normal quit.
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    ASSERT_EQ(SDL_PushEvent(&close), 1);
    PlayerOptions options;
    options.fixedDeltaTime = 0.01;
    options.maxFrames = 1000;
    options.handleSignals = false;
    EXPECT_EQ(player.Run(options), 0);
    EXPECT_TRUE(session->windowClosed());
    EXPECT_LE(session->framesDrawn(), 3);
    EXPECT_TRUE(quitted);
    EXPECT_TRUE(scene.roots().empty());
    session.reset();
}

TEST_F(RenderWindowTest, DrawsWhatOffscreenDrawsAndClosingQuitsCleanly) {
    // In a child process: the X and D-Bus client libraries keep allocations past SDL_Quit that
    // the leak checker would blame on this test. The child's failures are printed as usual.
    EXPECT_EXIT(
        {
            DrawCompareAndClose();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A mouse press in the window reaches the input as the secondary button's press, y flipped.
void WindowMouseFeedsTheInput() {
    Input::Reset();
    Scene scene;
    Player player(scene);
    RenderSettings settings;
    settings.device.backend = RenderBackend::Window;
    settings.device.width = 96;
    settings.device.height = 64;
    settings.device.resizable = false;
    settings.device.forceSoftware = true;
    std::string error;
    auto session = RenderSession::Start(player, settings, &error);
    ASSERT_TRUE(session) << error;
    player.Step(0.01f);
    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.button = SDL_BUTTON_RIGHT;
    press.button.x = 10;
    press.button.y = 4;
    press.button.windowID = SDL_GetWindowID(session->device().window());
    ASSERT_EQ(SDL_PushEvent(&press), 1);
    player.Step(0.01f);  // the window's events are polled after the frame is drawn
    player.Step(0.01f);  // and taken by the next frame's input step
    EXPECT_EQ(Input::mousePosition, (Vector3{10, 60, 0}));
    session.reset();
    Input::Reset();
}

TEST_F(RenderWindowTest, TheWindowsMouseIsPointerInput) {
    EXPECT_EXIT(
        {
            WindowMouseFeedsTheInput();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
