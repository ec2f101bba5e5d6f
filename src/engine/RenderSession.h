#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ImageData.h"
#include "engine/RenderDevice.h"
#include "engine/RenderFrame.h"

namespace Vesk::Engine {

class Player;
class RenderTexture;
class WindowInput;

struct RenderSettings {
    RenderDeviceOptions device;
    std::filesystem::path screenshot;     // written with the last frame drawn (Finish)
    std::filesystem::path screenshotDir;  // with screenshotEvery > 0: frame_NNNNNN.png every K frames
    int screenshotEvery = 0;
};

// A renderer attached to a player: after every frame's updates it draws the scene, serves the
// frame captures asked for during the frame, writes the screenshot series, presents the frame
// and handles the window's events (closing the window asks the player to quit, as Ctrl-C does).
// Nothing of this exists unless a session is started: headless runs pay nothing.
class RenderSession {
public:
    // nullptr with `error` set when the back end cannot start.
    static std::unique_ptr<RenderSession> Start(Player& player, const RenderSettings& settings, std::string* error);
    ~RenderSession();
    RenderSession(const RenderSession&) = delete;
    RenderSession& operator=(const RenderSession&) = delete;

    // Draws one frame now (the player's render hook calls this).
    void DrawFrame();
    // Writes the final screenshot when one was asked for; false with `error` set on failure.
    bool Finish(std::string* error);

    RenderDevice& device() { return *m_Device; }
    FrameRenderer& renderer() { return *m_Renderer; }
    int64_t framesDrawn() const { return m_Frames; }
    bool windowClosed() const { return m_WindowClosed; }
    // The pixels of the last frame drawn.
    ImageData LastFrame() const;

    static RenderSession* Current() { return s_Current; }

private:
    friend class FrameCapture;
    struct Capture {
        std::filesystem::path file;
        std::shared_ptr<RenderTexture> texture;
        std::function<void(bool)> done;
    };
    RenderSession() = default;
    void ServeCaptures();

    Player* m_Player = nullptr;
    RenderSettings m_Settings;
    std::unique_ptr<RenderDevice> m_Device;
    std::unique_ptr<FrameRenderer> m_Renderer;
    std::vector<Capture> m_Captures;
    std::shared_ptr<WindowInput> m_Input;  // the window's mouse and touches (none offscreen)
    ImageData m_LastFrame;  // kept only for a window with a final screenshot (its buffer is gone after present)
    int64_t m_Frames = 0;
    bool m_WindowClosed = false;
    bool m_SeriesErrorLogged = false;
    static inline RenderSession* s_Current = nullptr;
};

// Captures the frame being drawn, once it is complete (at the end of the current frame), into a
// PNG file or a render texture; `done` then runs with the outcome. False, and nothing happens,
// when no renderer is running (headless) or the target is empty.
class FrameCapture {
public:
    using Done = std::function<void(bool ok)>;
    static bool ToFile(const std::filesystem::path& file, Done done = {});
    static bool ToTexture(std::shared_ptr<RenderTexture> texture, Done done = {});
};

}  // namespace Vesk::Engine
