/*
 * Attaches a render device and a frame renderer to a player and draws through the player's render
 * hook. Start builds the session in stages and returns nullptr when the device or the screenshot
 * folder fails. DrawFrame renders, serves queued captures, saves the series and only then presents
 * and polls events. FrameCapture merely queues requests on the current session, which it reaches
 * through a static pointer.
 */
#include "engine/RenderSession.h"

#include <cstdio>

#include "engine/Console.h"
#include "engine/Input.h"
#include "engine/Player.h"
#include "engine/RenderComponents.h"
#include "engine/Screen.h"
#include "engine/WindowInput.h"

namespace Vesk::Engine {

std::unique_ptr<RenderSession> RenderSession::Start(Player& player, const RenderSettings& settings,
                                                    std::string* error) {
    // The private constructor is out of make_unique's reach. An early return below destroys a
    // half-built session, so the destructor has to cope with members that are still null.
    std::unique_ptr<RenderSession> s(new RenderSession());
    s->m_Player = &player;
    s->m_Settings = settings;
    s->m_Device = RenderDevice::Create(settings.device, error);
    if (!s->m_Device) return nullptr;
    if (settings.screenshotEvery > 0) {
        std::error_code ec;
        std::filesystem::create_directories(settings.screenshotDir, ec);
        if (ec) {
            if (error) *error = "cannot create '" + settings.screenshotDir.string() + "': " + ec.message();
            return nullptr;
        }
    }
    s->m_Renderer = std::make_unique<FrameRenderer>(*s->m_Device);
    // UI lays out against the screen the game is drawn on, from the first frame on.
    Screen::width = s->m_Device->width();
    Screen::height = s->m_Device->height();
    if (RenderDevice* device = s->m_Device.get(); device->window()) {
        // Events are polled after the frame is presented; the next frame's input takes them.
        s->m_Input = std::make_shared<WindowInput>();
        // Holds raw pointers, so the destructor clears this callback before the input source is
        // released.
        device->onEvent = [input = s->m_Input.get(), device](const void* event) {
            input->FeedFromWindow(event, device->window(), device->width(), device->height());
        };
        Input::AddSource(s->m_Input);
    }
    RenderSession* raw = s.get();
    // The hook captures the bare session pointer and must be removed before the session dies, or
    // the player would call into freed memory.
    player.SetRenderHook([raw] { raw->DrawFrame(); });
    s_Current = raw;
    return s;
}

RenderSession::~RenderSession() {
    if (m_Player) m_Player->SetRenderHook(nullptr);
    if (m_Input) {
        m_Device->onEvent = nullptr;
        Input::RemoveSource(m_Input.get());
    }
    // Requests not yet served are answered with false, so their callers are not left waiting.
    for (auto& c : m_Captures)
        if (c.done) c.done(false);
    // A later session may have taken the pointer over, in which case it stays.
    if (s_Current == this) s_Current = nullptr;
}

void RenderSession::DrawFrame() {
    m_Renderer->Render(m_Player->scene());
    ++m_Frames;
    ServeCaptures();
    // The count was raised above, so an interval of 30 saves frames 30, 60 and so on, the first as
    // frame_000030.png.
    if (m_Settings.screenshotEvery > 0 && m_Frames % m_Settings.screenshotEvery == 0) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06lld.png", static_cast<long long>(m_Frames));
        std::string why;
        if (!m_Device->ReadPixels().SavePng(m_Settings.screenshotDir / name, &why) && !m_SeriesErrorLogged) {
            Console::LogError("screenshot series: " + why);
            m_SeriesErrorLogged = true;
        }
    }
    // Pixels have to be read before Present, after which a window's buffer can no longer be relied
    // on.
    if (m_Device->backend() == RenderBackend::Window && !m_Settings.screenshot.empty())
        m_LastFrame = m_Device->ReadPixels();
    m_Device->Present();
    // The flag keeps the quit request and its log line to one, even if more frames are drawn.
    if (!m_Device->PollEvents() && !m_WindowClosed) {
        m_WindowClosed = true;
        Console::Log("Window closed, quitting.");
        m_Player->RequestQuit(0);
    }
}

void RenderSession::ServeCaptures() {
    // Taken out of the member first, because a done callback may ask for another capture. That one
    // joins m_Captures and waits for the next frame instead of growing the list being walked.
    auto captures = std::move(m_Captures);
    m_Captures.clear();
    for (auto& c : captures) {
        bool ok = true;
        if (c.texture) {
            m_Renderer->CopyScreenTo(c.texture);
        } else {
            std::string why;
            ok = m_Device->ReadPixels().SavePng(c.file, &why);
            if (!ok) Console::LogError("frame capture: " + why);
        }
        if (c.done) c.done(ok);
    }
}

ImageData RenderSession::LastFrame() const {
    if (m_Device->backend() == RenderBackend::Window && !m_LastFrame.empty()) return m_LastFrame;
    return m_Device->ReadPixels();
}

bool RenderSession::Finish(std::string* error) {
    if (m_Settings.screenshot.empty()) return true;
    if (m_Frames == 0) {
        if (error) *error = "no frame was drawn, so there is no screenshot to write";
        return false;
    }
    return LastFrame().SavePng(m_Settings.screenshot, error);
}

bool FrameCapture::ToFile(const std::filesystem::path& file, Done done) {
    auto* s = RenderSession::Current();
    if (!s || file.empty()) return false;
    // The null texture is what tells ServeCaptures to write a file.
    s->m_Captures.push_back({file, nullptr, std::move(done)});
    return true;
}

bool FrameCapture::ToTexture(std::shared_ptr<RenderTexture> texture, Done done) {
    auto* s = RenderSession::Current();
    if (!s || !texture) return false;
    s->m_Captures.push_back({{}, std::move(texture), std::move(done)});
    return true;
}

}  // namespace Vesk::Engine
