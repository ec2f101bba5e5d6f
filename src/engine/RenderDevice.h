#pragma once
#include <functional>
#include <memory>
#include <string>

#include "engine/ImageData.h"

struct SDL_Renderer;
struct SDL_Surface;
struct SDL_Texture;
struct SDL_Window;

namespace Vesk::Engine {

enum class RenderBackend {
    Offscreen,  // SDL's software renderer on a memory surface: deterministic, needs no display
    Window,     // an SDL window, hardware-accelerated where the machine has it
};

struct RenderDeviceOptions {
    RenderBackend backend = RenderBackend::Offscreen;
    int width = 1280;
    int height = 720;
    std::string title = "Vesk";
    bool resizable = true;
    bool vsync = false;
    bool forceSoftware = false;  // window: use the software renderer (tests compare it with offscreen)
};

// Where frames are drawn: the SDL renderer and its screen target. One back end chosen at start.
class RenderDevice {
public:
    // nullptr with `error` set when the back end cannot start (no display, no SDL driver).
    static std::unique_ptr<RenderDevice> Create(const RenderDeviceOptions& options, std::string* error);
    ~RenderDevice();
    RenderDevice(const RenderDevice&) = delete;
    RenderDevice& operator=(const RenderDevice&) = delete;

    SDL_Renderer* renderer() const { return m_Renderer; }
    SDL_Window* window() const { return m_Window; }  // nullptr offscreen
    RenderBackend backend() const { return m_Options.backend; }
    // The screen target's size in pixels (a resized window reports its new size).
    int width() const { return m_Width; }
    int height() const { return m_Height; }

    // Window: handles the queued window events; false once the user asked to close the window.
    // Other events go to onEvent (for input handling) as SDL_Event pointers.
    bool PollEvents();
    std::function<void(const void* sdlEvent)> onEvent;
    // Shows the drawn frame (window) — the offscreen surface simply keeps it.
    void Present();
    // The screen target's pixels as drawn so far this frame.
    ImageData ReadPixels() const;
    std::string rendererName() const;

private:
    RenderDevice() = default;
    RenderDeviceOptions m_Options;
    SDL_Window* m_Window = nullptr;
    SDL_Surface* m_Surface = nullptr;
    SDL_Renderer* m_Renderer = nullptr;
    bool m_VideoInitialised = false;
    int m_Width = 0, m_Height = 0;
};

}  // namespace Vesk::Engine
