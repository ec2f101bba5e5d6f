#include "engine/RenderDevice.h"

#include <SDL.h>

#include <algorithm>

#include "engine/Application.h"

namespace Vesk::Engine {

std::unique_ptr<RenderDevice> RenderDevice::Create(const RenderDeviceOptions& options, std::string* error) {
    auto fail = [&](const std::string& what) -> std::unique_ptr<RenderDevice> {
        if (error) *error = what + ": " + SDL_GetError();
        return nullptr;
    };
    if (options.width <= 0 || options.height <= 0 || options.width > 16384 || options.height > 16384) {
        if (error) *error = "render size out of range 1..16384";
        return nullptr;
    }
    std::unique_ptr<RenderDevice> d(new RenderDevice());
    d->m_Options = options;
    if (options.backend == RenderBackend::Offscreen) {
        // The software renderer on a surface of our own: the same rasteriser SDL's offscreen
        // video driver uses, without touching any video driver, so it runs anywhere.
        d->m_Surface = SDL_CreateRGBSurfaceWithFormat(0, options.width, options.height, 32, SDL_PIXELFORMAT_RGBA32);
        if (!d->m_Surface) return fail("cannot create the offscreen surface");
        d->m_Renderer = SDL_CreateSoftwareRenderer(d->m_Surface);
        if (!d->m_Renderer) return fail("cannot create the software renderer");
    } else {
        // The player owns SIGINT/SIGTERM: Ctrl-C must quit the same way as closing the window.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail("cannot start SDL video (no display?)");
        d->m_VideoInitialised = true;
        Uint32 flags = SDL_WINDOW_SHOWN | (options.resizable ? SDL_WINDOW_RESIZABLE : 0);
        d->m_Window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                       options.width, options.height, flags);
        if (!d->m_Window) return fail("cannot open the window");
        Uint32 rflags = (options.forceSoftware ? SDL_RENDERER_SOFTWARE : SDL_RENDERER_ACCELERATED) |
                        SDL_RENDERER_TARGETTEXTURE | (options.vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
        d->m_Renderer = SDL_CreateRenderer(d->m_Window, -1, rflags);
        if (!d->m_Renderer && !options.forceSoftware)
            d->m_Renderer = SDL_CreateRenderer(d->m_Window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
        if (!d->m_Renderer) return fail("cannot create a renderer for the window");
    }
    SDL_GetRendererOutputSize(d->m_Renderer, &d->m_Width, &d->m_Height);
    return d;
}

RenderDevice::~RenderDevice() {
    if (m_Renderer) SDL_DestroyRenderer(m_Renderer);
    if (m_Surface) SDL_FreeSurface(m_Surface);
    if (m_Window) SDL_DestroyWindow(m_Window);
    if (m_VideoInitialised) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // SDL_Quit also shuts down what video brought up behind it (D-Bus), once nothing is left.
        if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
    }
}

bool RenderDevice::PollEvents() {
    if (!m_Window) return true;
    bool open = true;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) open = false;
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) open = false;
        // A window that loses focus or is minimised tells the game as a phone does when it goes to
        // the background; the application raises each notification only on a change of state.
        if (e.type == SDL_WINDOWEVENT) {
            switch (e.window.event) {
                case SDL_WINDOWEVENT_FOCUS_GAINED: Application::SetFocus(true); break;
                case SDL_WINDOWEVENT_FOCUS_LOST: Application::SetFocus(false); break;
                case SDL_WINDOWEVENT_MINIMIZED: Application::SetPaused(true); break;
                case SDL_WINDOWEVENT_RESTORED: Application::SetPaused(false); break;
                default: break;
            }
        }
        if (onEvent) onEvent(&e);
    }
    SDL_GetRendererOutputSize(m_Renderer, &m_Width, &m_Height);
    return open;
}

void RenderDevice::Present() {
    if (m_Window) SDL_RenderPresent(m_Renderer);
}

ImageData RenderDevice::ReadPixels() const {
    SDL_Texture* target = SDL_GetRenderTarget(m_Renderer);
    int w = m_Width, h = m_Height;
    if (target) SDL_QueryTexture(target, nullptr, nullptr, &w, &h);
    ImageData img(w, h);
    if (!img.empty()) SDL_RenderReadPixels(m_Renderer, nullptr, SDL_PIXELFORMAT_RGBA32, img.rgba.data(), w * 4);
    return img;
}

std::string RenderDevice::rendererName() const {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(m_Renderer, &info) != 0 || !info.name) return "unknown";
    return info.name;
}

}  // namespace Vesk::Engine
