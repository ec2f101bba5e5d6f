#pragma once
// The renderer's UI half and its texture caches (used by RenderFrame.cpp only).
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/RenderInternal.h"
#include "engine/RenderText.h"
#include "engine/UI.h"

namespace Vesk::Engine {

class GameObject;
class Image;
class RawImage;
class RectTransform;
class Text;

// A sprite's texture coordinates (SDL's: v grows downwards).
struct UvRect {
    float u0 = 0, u1 = 1, vBottom = 1, vTop = 0;
};

// One sorting unit of UI: a root canvas, or a nested canvas with overrideSorting. Its geometry
// is in canvas space: pixels with y up for screen canvases, the canvas object's local units for
// world-space ones.
struct CanvasUnit {
    Canvas* canvas = nullptr;
    GameObject* root = nullptr;  // the root canvas's object (placement of world-space canvases)
    RenderMode mode = RenderMode::ScreenSpaceOverlay;
    Camera* camera = nullptr;
    uint32_t seq = 0;
    Geometry geometry;
};

class CanvasBuilder {
public:
    explicit CanvasBuilder(SDL_Renderer* renderer);
    ~CanvasBuilder();
    CanvasBuilder(const CanvasBuilder&) = delete;
    CanvasBuilder& operator=(const CanvasBuilder&) = delete;

    void BeginFrame();
    // Drops textures nothing used for a while, and those whose owner is gone.
    void EndFrame();
    // When `g` holds a canvas: lays out and tessellates its tree in hierarchy order into units,
    // calling `visit` for every active object of the tree, and returns true.
    bool TryBuildRoot(GameObject& g, uint32_t& seq, int screenWidth, int screenHeight,
                      const std::function<void(GameObject&)>& visit);
    std::span<const CanvasUnit> units() const { return {m_Units.data(), m_UnitCount}; }

    // "Tag/name" of a registered atlas; the atlas is requested once when it is not registered yet.
    const Sprite* ResolveSprite(const std::string& name);
    static UvRect SpriteUv(const Sprite* sprite);
    // The texture's pixels on the renderer (white for none or for a texture without pixels).
    SDL_Texture* TextureFor(const std::shared_ptr<Texture2D>& texture);
    SDL_Texture* TargetFor(const std::shared_ptr<RenderTexture>& texture);
    // Uploads what image steps wrote this frame into render textures that canvases show, so
    // the UI drawn after a camera shows its result in the same frame.
    void RefreshShownTargets();
    SDL_Texture* White() const { return m_White; }
    SDL_Texture* Dot() const { return m_Dot; }
    int textureCount() const {
        return static_cast<int>(m_Textures.size() + m_Labels.size() + m_ProgramTextures.size());
    }

private:
    struct Context {
        size_t unit;
        Affine2 matrix;  // this object's local space to canvas space
        Rect rect;       // this object's rectangle in its local space
        float alpha;
    };
    struct CachedTexture {
        std::weak_ptr<const void> owner;
        uint64_t version = 0;
        SDL_Texture* texture = nullptr;
        uint64_t lastUsed = 0;
        std::shared_ptr<const ImageData> image;  // the decoded pixels, for programs that read them
    };
    struct Label {
        SDL_Texture* texture = nullptr;
        int width = 0, height = 0;
        uint64_t lastUsed = 0;
        ImageData image;
    };
    // What a graphic is drawn with: the renderer's texture and, when known, its pixels.
    struct SourceTexture {
        SDL_Texture* texture;
        const ImageData* image;
    };
    using Program = void (CanvasBuilder::*)(const Material&, SourceTexture, const Context&);
    size_t NewUnit(Canvas* canvas, GameObject* root, RenderMode mode, Camera* camera);
    void Node(GameObject& g, Context ctx, bool isRoot, const std::function<void(GameObject&)>& visit);
    void EmitImage(const Image& image, const Context& ctx);
    void EmitRawImage(const RawImage& image, const Context& ctx);
    void EmitText(const Text& text, const Context& ctx);
    void EmitCustom(Graphic& graphic, const Context& ctx);
    // The mesh in m_Vh, after the graphic's modifiers, drawn by the graphic's program.
    void EmitGraphic(const Graphic& graphic, SourceTexture source, const Context& ctx);
    void EmitPlain(const VertexHelper& vh, SDL_Texture* texture, const Context& ctx);
    void EmitOutlined(const Material& material, SourceTexture source, const Context& ctx);
    void EmitGuideMask(const Material& material, SourceTexture source, const Context& ctx);
    const Label& LabelFor(const Text& text, int wrapWidth);
    SDL_Texture* Upload(const ImageData& image, SDL_TextureAccess access);
    const ImageData* ImageFor(const std::shared_ptr<Texture2D>& texture);
    // A texture made by a program (an outlined glyph box), by a key of what it was made from.
    SDL_Texture* ProgramTexture(const std::string& key, const std::function<ImageData()>& make);

    SDL_Renderer* m_Renderer;
    TextRasterizer m_Text;
    bool m_TextErrorLogged = false;
    std::vector<CanvasUnit> m_Units;
    size_t m_UnitCount = 0;
    uint32_t* m_Seq = nullptr;
    uint64_t m_Frame = 0;
    SDL_Texture* m_White = nullptr;
    SDL_Texture* m_Dot = nullptr;
    std::unordered_map<const void*, CachedTexture> m_Textures;
    std::unordered_map<std::string, Label> m_Labels;
    std::unordered_map<std::string, Label> m_ProgramTextures;
    std::vector<std::shared_ptr<RenderTexture>> m_ShownTargets;
    VertexHelper m_Vh, m_Program;
    std::set<std::string, std::less<>> m_RequestedAtlases;
    std::string m_LabelKey;
};

}  // namespace Vesk::Engine
