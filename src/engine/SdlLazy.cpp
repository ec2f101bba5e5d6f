// SDL2 and SDL2_ttf are opened on the first call into them instead of at program load: Debian's
// SDL2 links the X11, Wayland, PulseAudio and ALSA client libraries, and resolving those (about
// fifty shared objects) cost most of the start of every run, headless runs included, which never
// open a window. The program is linked against these definitions instead of the libraries; each
// one forwards to the library's own function. An SDL or SDL_ttf function used anywhere in the
// program must be listed here (the link fails otherwise).
#include <SDL.h>
#include <SDL_ttf.h>
#include <dlfcn.h>

#include <mutex>
#include <string>

namespace {

// One opened library, or the reason it did not open. Open() fills it once and nothing here writes
// to it afterwards, so it can then be read without a lock.
struct Library {
    // Never closed, so the function addresses the forwarders keep stay valid until the program
    // ends.
    void* handle = nullptr;
    std::string error;  // why it could not be opened
};

// Several threads may make their first call together: one opens the library and the others wait in
// call_once until the record is filled. Each library needs its own flag, since a shared one would
// leave the second library unopened.
Library& Open(Library& lib, std::once_flag& once, const char* soname) {
    std::call_once(once, [&] {
        // RTLD_NOW binds the library's functions here, so one that can not be bound fails now,
        // with a message, and not in a later call. RTLD_LOCAL keeps its symbols, named like the
        // forwarders below, out of the lookup for libraries loaded later.
        lib.handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (!lib.handle) {
            // dlerror() may return null, which must not be added to a std::string.
            const char* why = ::dlerror();
            lib.error = std::string("can not load ") + soname + ": " + (why ? why : "unknown error");
        }
    });
    // A failed open also counts as done: later calls get the same null handle and error, with no
    // second try.
    return lib;
}

Library& Sdl() {
    static Library lib;
    static std::once_flag once;
    // Runtime packages install the name with the version suffix; the bare libSDL2.so usually comes
    // only with the development package.
    return Open(lib, once, "libSDL2-2.0.so.0");
}

// Kept apart from Sdl() so that a missing SDL_ttf makes only the TTF_ functions answer their
// failure values. A run that calls none of them never opens it.
Library& Ttf() {
    static Library lib;
    static std::once_flag once;
    return Open(lib, once, "libSDL2_ttf-2.0.so.0");
}

template <class Fn>
Fn Resolve(Library& lib, const char* name) {
    // Null stands both for a missing library and for a library that lacks `name`, so the
    // forwarders treat the two alike.
    return lib.handle ? reinterpret_cast<Fn>(::dlsym(lib.handle, name)) : nullptr;
}

}  // namespace

// Forwards a function; `fail` is answered when the library is missing.
#define VESK_SDL_FORWARD(lib, ret, name, params, args, fail)                  \
    extern "C" ret SDLCALL name params {                                      \
        static const auto real = Resolve<ret(SDLCALL*) params>(lib(), #name); \
        if (!real) return fail;                                               \
        return real args;                                                     \
    }
// For functions without a result: with no library the call does nothing, and output parameters
// keep what the caller put in them. As above, the address is looked up on the first call and kept,
// null included.
#define VESK_SDL_FORWARD_VOID(lib, name, params, args)                         \
    extern "C" void SDLCALL name params {                                      \
        static const auto real = Resolve<void(SDLCALL*) params>(lib(), #name); \
        if (real) real args;                                                   \
    }

// Written by hand because its fallback is the stored load error and not a constant. After a failed
// open, SDL_InitSubSystem answers -1 and this returns "can not load libSDL2-2.0.so.0: " followed
// by the loader's reason.
extern "C" const char* SDLCALL SDL_GetError(void) {
    static const auto real = Resolve<const char*(SDLCALL*)(void)>(Sdl(), "SDL_GetError");
    return real ? real() : Sdl().error.c_str();
}

// Each failure value is one that callers of the function already handle: -1 for a status, nullptr
// for an object, 0 from SDL_PollEvent for "no event", so a polling loop ends. Parameters and
// arguments are passed in parentheses so that their commas stay inside one macro argument, and
// `real args` then becomes a plain call such as real(flags). The arguments must keep the order of
// the parameters.
VESK_SDL_FORWARD(Sdl, int, SDL_InitSubSystem, (Uint32 flags), (flags), -1)
VESK_SDL_FORWARD(Sdl, Uint32, SDL_WasInit, (Uint32 flags), (flags), 0)
VESK_SDL_FORWARD_VOID(Sdl, SDL_QuitSubSystem, (Uint32 flags), (flags))
VESK_SDL_FORWARD_VOID(Sdl, SDL_Quit, (void), ())
VESK_SDL_FORWARD(Sdl, SDL_bool, SDL_SetHint, (const char* name, const char* value), (name, value), SDL_FALSE)
VESK_SDL_FORWARD(Sdl, int, SDL_PollEvent, (SDL_Event * event), (event), 0)

VESK_SDL_FORWARD(Sdl, SDL_Window*, SDL_CreateWindow, (const char* title, int x, int y, int w, int h, Uint32 flags),
                 (title, x, y, w, h, flags), nullptr)
VESK_SDL_FORWARD_VOID(Sdl, SDL_DestroyWindow, (SDL_Window * window), (window))
VESK_SDL_FORWARD_VOID(Sdl, SDL_GetWindowSize, (SDL_Window * window, int* w, int* h), (window, w, h))
VESK_SDL_FORWARD(Sdl, Uint32, SDL_GetWindowID, (SDL_Window * window), (window), 0)
VESK_SDL_FORWARD(Sdl, int, SDL_PushEvent, (SDL_Event * event), (event), -1)

VESK_SDL_FORWARD(Sdl, SDL_Surface*, SDL_CreateRGBSurfaceWithFormat,
                 (Uint32 flags, int width, int height, int depth, Uint32 format), (flags, width, height, depth, format),
                 nullptr)
VESK_SDL_FORWARD(Sdl, SDL_Surface*, SDL_ConvertSurfaceFormat, (SDL_Surface * src, Uint32 format, Uint32 flags),
                 (src, format, flags), nullptr)
VESK_SDL_FORWARD_VOID(Sdl, SDL_FreeSurface, (SDL_Surface * surface), (surface))
VESK_SDL_FORWARD(Sdl, int, SDL_LockSurface, (SDL_Surface * surface), (surface), -1)
VESK_SDL_FORWARD_VOID(Sdl, SDL_UnlockSurface, (SDL_Surface * surface), (surface))

VESK_SDL_FORWARD(Sdl, SDL_Renderer*, SDL_CreateRenderer, (SDL_Window * window, int index, Uint32 flags),
                 (window, index, flags), nullptr)
VESK_SDL_FORWARD(Sdl, SDL_Renderer*, SDL_CreateSoftwareRenderer, (SDL_Surface * surface), (surface), nullptr)
VESK_SDL_FORWARD_VOID(Sdl, SDL_DestroyRenderer, (SDL_Renderer * renderer), (renderer))
VESK_SDL_FORWARD(Sdl, int, SDL_GetRendererInfo, (SDL_Renderer * renderer, SDL_RendererInfo* info), (renderer, info), -1)
VESK_SDL_FORWARD(Sdl, int, SDL_GetRendererOutputSize, (SDL_Renderer * renderer, int* w, int* h), (renderer, w, h), -1)
VESK_SDL_FORWARD(Sdl, SDL_Texture*, SDL_GetRenderTarget, (SDL_Renderer * renderer), (renderer), nullptr)
VESK_SDL_FORWARD(Sdl, int, SDL_SetRenderTarget, (SDL_Renderer * renderer, SDL_Texture* texture), (renderer, texture),
                 -1)
VESK_SDL_FORWARD(Sdl, int, SDL_SetRenderDrawBlendMode, (SDL_Renderer * renderer, SDL_BlendMode mode), (renderer, mode),
                 -1)
VESK_SDL_FORWARD(Sdl, int, SDL_SetRenderDrawColor, (SDL_Renderer * renderer, Uint8 r, Uint8 g, Uint8 b, Uint8 a),
                 (renderer, r, g, b, a), -1)
VESK_SDL_FORWARD(Sdl, int, SDL_RenderClear, (SDL_Renderer * renderer), (renderer), -1)
VESK_SDL_FORWARD(Sdl, int, SDL_RenderCopy,
                 (SDL_Renderer * renderer, SDL_Texture* texture, const SDL_Rect* src, const SDL_Rect* dst),
                 (renderer, texture, src, dst), -1)
VESK_SDL_FORWARD(Sdl, int, SDL_RenderGeometry,
                 (SDL_Renderer * renderer, SDL_Texture* texture, const SDL_Vertex* vertices, int numVertices,
                  const int* indices, int numIndices),
                 (renderer, texture, vertices, numVertices, indices, numIndices), -1)
VESK_SDL_FORWARD_VOID(Sdl, SDL_RenderPresent, (SDL_Renderer * renderer), (renderer))
VESK_SDL_FORWARD(Sdl, int, SDL_RenderReadPixels,
                 (SDL_Renderer * renderer, const SDL_Rect* rect, Uint32 format, void* pixels, int pitch),
                 (renderer, rect, format, pixels, pitch), -1)

VESK_SDL_FORWARD(Sdl, SDL_Texture*, SDL_CreateTexture,
                 (SDL_Renderer * renderer, Uint32 format, int access, int w, int h), (renderer, format, access, w, h),
                 nullptr)
VESK_SDL_FORWARD_VOID(Sdl, SDL_DestroyTexture, (SDL_Texture * texture), (texture))
VESK_SDL_FORWARD(Sdl, int, SDL_QueryTexture, (SDL_Texture * texture, Uint32* format, int* access, int* w, int* h),
                 (texture, format, access, w, h), -1)
VESK_SDL_FORWARD(Sdl, int, SDL_SetTextureBlendMode, (SDL_Texture * texture, SDL_BlendMode mode), (texture, mode), -1)
VESK_SDL_FORWARD(Sdl, int, SDL_UpdateTexture,
                 (SDL_Texture * texture, const SDL_Rect* rect, const void* pixels, int pitch),
                 (texture, rect, pixels, pitch), -1)

VESK_SDL_FORWARD(Ttf, int, TTF_Init, (void), (), -1)
VESK_SDL_FORWARD(Ttf, int, TTF_WasInit, (void), (), 0)
VESK_SDL_FORWARD_VOID(Ttf, TTF_Quit, (void), ())
VESK_SDL_FORWARD(Ttf, TTF_Font*, TTF_OpenFont, (const char* file, int ptsize), (file, ptsize), nullptr)
VESK_SDL_FORWARD_VOID(Ttf, TTF_CloseFont, (TTF_Font * font), (font))
VESK_SDL_FORWARD(Ttf, int, TTF_FontAscent, (const TTF_Font* font), (font), 0)
VESK_SDL_FORWARD(Ttf, int, TTF_FontLineSkip, (const TTF_Font* font), (font), 0)
VESK_SDL_FORWARD(Ttf, int, TTF_GlyphIsProvided32, (TTF_Font * font, Uint32 ch), (font, ch), 0)
VESK_SDL_FORWARD(Ttf, int, TTF_GlyphMetrics32,
                 (TTF_Font * font, Uint32 ch, int* minx, int* maxx, int* miny, int* maxy, int* advance),
                 (font, ch, minx, maxx, miny, maxy, advance), -1)
VESK_SDL_FORWARD(Ttf, SDL_Surface*, TTF_RenderGlyph32_Blended, (TTF_Font * font, Uint32 ch, SDL_Color fg),
                 (font, ch, fg), nullptr)
VESK_SDL_FORWARD_VOID(Ttf, TTF_SetFontHinting, (TTF_Font * font, int hinting), (font, hinting))
VESK_SDL_FORWARD_VOID(Ttf, TTF_SetFontStyle, (TTF_Font * font, int style), (font, style))

#undef VESK_SDL_FORWARD
#undef VESK_SDL_FORWARD_VOID
