/*
 * Turns the enabled canvases of a scene into units of geometry and keeps the SDL textures they
 * need. A frame starts with BeginFrame, then TryBuildRoot walks each canvas tree, passing layout,
 * alpha and current unit down to the emitters. These fill the shared mesh helper m_Vh and hand it
 * on with a texture. Textures and rendered labels are cached between frames and stamped with the
 * frame of their last use, which EndFrame reads to release old ones. RefreshShownTargets can
 * update render textures after the geometry has been built.
 */
#include "engine/RenderCanvas.h"

#include <algorithm>

#include "engine/Camera.h"
#include "engine/Console.h"
#include "engine/GameObject.h"
#include "engine/ImageData.h"
#include "engine/RectTransform.h"
#include "engine/RenderComponents.h"
#include "engine/Sprite.h"
#include "engine/TextPro.h"

namespace Vesk::Engine {

namespace {
constexpr uint64_t kUnusedFrames = 120;  // a texture or label unused this long is released

template <class T>
T* Enabled(const GameObject& g) {
    // Returns the first component that is usable, so a disabled one does not hide an enabled one
    // after it.
    for (auto& c : g.components())
        if (auto* t = dynamic_cast<T*>(c.get()); t && t->enabled && !c->IsDestroyed()) return t;
    return nullptr;
}

// A soft round dot, the default particle.
ImageData MakeDot() {
    constexpr int n = 32;
    ImageData img(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Samples at pixel centres, mapped to the range -1 to 1 on both axes.
            float dx = (x + 0.5f) / n * 2 - 1, dy = (y + 0.5f) / n * 2 - 1;
            float a = std::clamp(1.0f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
            // White everywhere with only the alpha varying, so the dot can be tinted. The smooth
            // curve flattens the centre and the rim: halfway out, a = 0.5 gives 0.5 * 255, rounded
            // to 128.
            img.Set(x, y, 0xffffff00u | static_cast<uint32_t>(std::lround(a * a * (3 - 2 * a) * 255.0f)));
        }
    return img;
}
}  // namespace

CanvasBuilder::CanvasBuilder(SDL_Renderer* renderer) : m_Renderer(renderer) {
    m_White = Upload(ImageData(1, 1, 0xffffffffu), SDL_TEXTUREACCESS_STATIC);
    m_Dot = Upload(MakeDot(), SDL_TEXTUREACCESS_STATIC);
}

CanvasBuilder::~CanvasBuilder() {
    // Entries without an image of their own share m_White, which is skipped here and destroyed
    // once below. The builder must go before its renderer, since SDL frees a renderer's textures
    // along with it.
    for (auto& [k, t] : m_Textures)
        if (t.texture && t.texture != m_White) SDL_DestroyTexture(t.texture);
    for (auto* labels : {&m_Labels, &m_ProgramTextures})
        for (auto& [k, l] : *labels)
            if (l.texture) SDL_DestroyTexture(l.texture);
    if (m_White) SDL_DestroyTexture(m_White);
    if (m_Dot) SDL_DestroyTexture(m_Dot);
}

SDL_Texture* CanvasBuilder::Upload(const ImageData& image, SDL_TextureAccess access) {
    if (image.empty()) return nullptr;
    SDL_Texture* t = SDL_CreateTexture(m_Renderer, SDL_PIXELFORMAT_RGBA32, access, image.width, image.height);
    if (!t) return nullptr;
    // The pitch is in bytes, four per pixel for tightly packed RGBA rows.
    SDL_UpdateTexture(t, nullptr, image.rgba.data(), image.width * 4);
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    return t;
}

void CanvasBuilder::RefreshShownTargets() {
    // TargetFor would destroy and recreate a texture whose size had changed, so those are left
    // until the next build.
    for (auto& t : m_ShownTargets) {
        auto it = m_Textures.find(t.get());
        int w = 0, h = 0;
        if (it == m_Textures.end() || !it->second.texture) continue;
        SDL_QueryTexture(it->second.texture, nullptr, nullptr, &w, &h);
        // Only in place: the frame's geometry already points at this texture.
        if (w == t->width && h == t->height) TargetFor(t);
    }
}

void CanvasBuilder::BeginFrame() {
    ++m_Frame;
    m_ShownTargets.clear();
    // Units stay in the pool for reuse; only the count goes back to zero.
    for (size_t i = 0; i < m_UnitCount; ++i) m_Units[i].geometry.Clear();
    m_UnitCount = 0;
}

void CanvasBuilder::EndFrame() {
    // Sweeping every 30th frame means an idle entry goes after 121 to 150 frames: last used in
    // frame 5, it is released in frame 150.
    if (m_Frame % 30 != 0) return;
    std::erase_if(m_Textures, [this](auto& kv) {
        auto& t = kv.second;
        // An entry whose owner is gone is dropped regardless of its age.
        bool drop = t.owner.expired() || m_Frame - t.lastUsed > kUnusedFrames;
        if (drop && t.texture && t.texture != m_White) SDL_DestroyTexture(t.texture);
        return drop;
    });
    for (auto* labels : {&m_Labels, &m_ProgramTextures})
        std::erase_if(*labels, [this](auto& kv) {
            bool drop = m_Frame - kv.second.lastUsed > kUnusedFrames;
            if (drop && kv.second.texture) SDL_DestroyTexture(kv.second.texture);
            return drop;
        });
}

SDL_Texture* CanvasBuilder::TextureFor(const std::shared_ptr<Texture2D>& texture) {
    if (!texture) return m_White;
    auto& e = m_Textures[texture.get()];
    e.lastUsed = m_Frame;
    // The map is keyed by address, which a new texture may reuse after the old one is freed. The
    // weak owner detects that, and the version detects changed pixels.
    if (e.texture && !e.owner.expired() && e.owner.lock().get() == texture.get() &&
        e.version == texture->pixelsVersion())
        return e.texture;
    if (e.texture && e.texture != m_White) SDL_DestroyTexture(e.texture);
    e.owner = texture;
    e.version = texture->pixelsVersion();
    // White is set before decoding and the version is already stored, so a texture that fails to
    // decode is drawn white and is not decoded and logged again each frame.
    e.texture = m_White;
    e.image = texture->pixels();
    if (!e.image && texture->encoded) {
        std::string error;
        if (auto img = ImageData::Decode(*texture->encoded, &error))
            e.image = std::make_shared<const ImageData>(std::move(*img));
        else
            Console::LogWarning("texture '" + texture->name + "': " + error);
    }
    if (e.image) e.texture = Upload(*e.image, SDL_TEXTUREACCESS_STATIC);
    if (!e.texture) e.texture = m_White;
    return e.texture;
}

const ImageData* CanvasBuilder::ImageFor(const std::shared_ptr<Texture2D>& texture) {
    if (!texture) return nullptr;
    // Called for its side effect: it creates or updates the entry whose image is returned. The
    // pointer belongs to that cache entry.
    TextureFor(texture);
    auto it = m_Textures.find(texture.get());
    return it == m_Textures.end() ? nullptr : it->second.image.get();
}

SDL_Texture* CanvasBuilder::TargetFor(const std::shared_ptr<RenderTexture>& texture) {
    if (!texture || texture->width <= 0 || texture->height <= 0 || texture->width > 16384 || texture->height > 16384)
        return nullptr;
    // Runs before the version is read, so that any change it makes to pixelsVersion is picked up
    // in this same call.
    texture->UpdateDisplayPixels();
    auto& e = m_Textures[texture.get()];
    e.lastUsed = m_Frame;
    bool same = e.texture && !e.owner.expired() && e.owner.lock().get() == texture.get();
    int w = 0, h = 0;
    if (same) SDL_QueryTexture(e.texture, nullptr, nullptr, &w, &h);
    // A render target cannot be resized in place, so another size or another owner means a new
    // texture.
    if (!same || w != texture->width || h != texture->height) {
        if (e.texture && e.texture != m_White) SDL_DestroyTexture(e.texture);
        e.texture = SDL_CreateTexture(m_Renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, texture->width,
                                      texture->height);
        e.owner = texture;
        // The complement can never equal the current version, which makes the check below run for
        // a new texture.
        e.version = ~texture->pixelsVersion;  // upload CPU pixels if there are any
        if (e.texture) SDL_SetTextureBlendMode(e.texture, SDL_BLENDMODE_BLEND);
    }
    if (e.texture && e.version != texture->pixelsVersion) {
        e.version = texture->pixelsVersion;
        const auto& px = texture->pixels;
        // Pixels of another size are not uploaded, as the update would read the buffer with the
        // wrong dimensions.
        if (px && px->width == texture->width && px->height == texture->height)
            SDL_UpdateTexture(e.texture, nullptr, px->rgba.data(), px->width * 4);
    }
    return e.texture;
}

const Sprite* CanvasBuilder::ResolveSprite(const std::string& name) {
    // The name splits at the first slash: "ui/icons/ok" asks the atlas "ui" for the sprite
    // "icons/ok".
    auto slash = name.find('/');
    if (name.empty() || slash == std::string::npos) return nullptr;
    std::string_view tag(name.data(), slash), spriteName(name.data() + slash + 1, name.size() - slash - 1);
    auto atlas = SpriteAtlasManager::GetRegistered(tag);
    // insert reports true only for a new tag, so a missing atlas is not requested again on every
    // frame.
    if (!atlas) {
        // The engine's late binding: ask whoever loads atlases, once.
        if (m_RequestedAtlases.insert(std::string(tag)).second) SpriteAtlasManager::RequestAtlas(std::string(tag));
        return nullptr;
    }
    auto it = atlas->sprites.find(spriteName);
    return it == atlas->sprites.end() ? nullptr : it->second.get();
}

UvRect CanvasBuilder::SpriteUv(const Sprite* s) {
    if (!s || !s->texture || s->texture->width <= 0 || s->texture->height <= 0) return {};
    float tw = static_cast<float>(s->texture->width), th = static_cast<float>(s->texture->height);
    // Sprite rectangles count from the texture's lower-left corner; SDL's v from the top.
    return {s->rect.x / tw, (s->rect.x + s->rect.width) / tw, 1.0f - s->rect.y / th,
            1.0f - (s->rect.y + s->rect.height) / th};
}

size_t CanvasBuilder::NewUnit(Canvas* canvas, GameObject* root, RenderMode mode, Camera* camera) {
    // The pool may grow here, so callers keep the returned index and not a reference to the unit.
    if (m_UnitCount == m_Units.size()) m_Units.emplace_back();
    CanvasUnit& u = m_Units[m_UnitCount];
    u.canvas = canvas;
    u.root = root;
    u.mode = mode;
    u.camera = camera;
    // The counter belongs to the caller of TryBuildRoot, so numbering continues across canvases:
    // if it stands at 7, the root takes 7 and the first nested unit 8.
    u.seq = (*m_Seq)++;
    u.geometry.Clear();
    return m_UnitCount++;
}

bool CanvasBuilder::TryBuildRoot(GameObject& g, uint32_t& seq, int screenWidth, int screenHeight,
                                 const std::function<void(GameObject&)>& visit) {
    Canvas* canvas = Enabled<Canvas>(g);
    // Only this object is checked, not its children; false tells the caller that nothing was
    // built.
    if (!canvas) return false;
    m_Seq = &seq;
    Camera* cam = canvas->worldCamera.get();
    // A camera that is disabled, has no object or sits in an inactive hierarchy counts as no
    // camera.
    if (cam && (!cam->enabled || !cam->gameObject() || !cam->gameObject()->activeInHierarchy())) cam = nullptr;
    Rect rect = UILayout::Root(g, *canvas, screenWidth, screenHeight).rect;
    Context ctx{NewUnit(canvas, &g, canvas->renderMode, cam), Affine2{}, rect, 1.0f};
    Node(g, ctx, true, visit);
    // The pointer is valid only during this call, and NewUnit depends on it.
    m_Seq = nullptr;
    return true;
}

void CanvasBuilder::Node(GameObject& g, Context ctx, bool isRoot, const std::function<void(GameObject&)>& visit) {
    // Called for each object reached, the root included, before its own graphics are emitted.
    visit(g);
    // The root's rectangle was already computed by TryBuildRoot; all others are laid out against
    // their parent's rectangle and matrix.
    if (!isRoot) {
        const Affine2& m = ctx.matrix;
        UILayout l = UILayout::Child({ctx.rect, m.a, m.b, m.c, m.d, m.e, m.f}, g);
        ctx.matrix = {l.a, l.b, l.c, l.d, l.e, l.f};
        ctx.rect = l.rect;
        if (auto* nested = Enabled<Canvas>(g); nested && nested->overrideSorting) {
            const CanvasUnit& parent = m_Units[ctx.unit];
            // The arguments are copied before the pool can grow, so parent is not read after a
            // reallocation. The new unit applies to this object and its subtree, while its
            // siblings stay in the old one.
            ctx.unit = NewUnit(nested, parent.root, parent.mode, parent.camera);
        }
    }
    // Alphas multiply down the tree: 0.5 inside 0.5 gives 0.25, or 0.5 if the inner group ignores
    // its parents.
    if (auto* group = Enabled<CanvasGroup>(g))
        ctx.alpha = group->ignoreParentGroups ? group->alpha : ctx.alpha * group->alpha;
    for (auto& c : g.components()) {
        if (c->IsDestroyed() || !c->enabled) continue;
        // The specific kinds are tested before the general Graphic cast, which would otherwise
        // take any of them that derive from it.
        if (auto* im = dynamic_cast<const Image*>(c.get()))
            EmitImage(*im, ctx);
        else if (auto* raw = dynamic_cast<const RawImage*>(c.get()))
            EmitRawImage(*raw, ctx);
        else if (auto* text = dynamic_cast<const Text*>(c.get()))
            EmitText(*text, ctx);
        else if (auto* graphic = dynamic_cast<Graphic*>(c.get()))
            EmitCustom(*graphic, ctx);
    }
    // Children come after the object's own components, so within a unit they are emitted later.
    for (auto& child : g.children())
        if (child->activeSelf() && !child->IsDestroyed()) Node(*child, ctx, false, visit);
}

void CanvasBuilder::EmitImage(const Image& image, const Context& ctx) {
    if (image.color.a * ctx.alpha <= 0.0f) return;
    const Sprite* sprite = image.spriteAsset ? image.spriteAsset.get() : ResolveSprite(image.sprite);
    // Gives the reference something to bind to when there is no sprite; a null texture then
    // resolves to plain white.
    const std::shared_ptr<Texture2D> none;
    const auto& texture = sprite ? sprite->texture : none;
    m_Vh.Clear();
    image.PopulateMesh(m_Vh, ctx.rect, sprite);
    EmitGraphic(image, {TextureFor(texture), ImageFor(texture)}, ctx);
}

void CanvasBuilder::EmitRawImage(const RawImage& image, const Context& ctx) {
    if (image.color.a * ctx.alpha <= 0.0f) return;
    SourceTexture src{nullptr, nullptr};
    if (image.renderTexture) {
        src.texture = TargetFor(image.renderTexture);
        // Remembered so that RefreshShownTargets can upload newer pixels after this walk.
        m_ShownTargets.push_back(image.renderTexture);
        src.image = image.renderTexture->pixels.get();
    } else {
        src = {TextureFor(image.texture), ImageFor(image.texture)};
    }
    // Happens for a render texture with an unusable size or a failed creation.
    if (!src.texture) return;
    const Rect& u = image.uvRect;
    m_Vh.Clear();
    m_Vh.AddQuad(ctx.rect, {u.x, u.y, u.x + u.width, u.y + u.height}, image.color);
    EmitGraphic(image, src, ctx);
}

void CanvasBuilder::EmitCustom(Graphic& graphic, const Context& ctx) {
    m_Vh.Clear();
    // A graphic that returns false is left out for this frame.
    if (!graphic.OnPopulateMesh(m_Vh, ctx.rect)) return;
    EmitGraphic(graphic, {m_White, nullptr}, ctx);
}

const CanvasBuilder::Label& CanvasBuilder::LabelFor(const Text& text, int wrapWidth) {
    SDL_Color c = ToSdl(text.color);
    int align = static_cast<int>(text.alignment) % 3;
    // The key holds what shapes the rendered image. Vertical alignment and group alpha are absent,
    // since they affect only placement and drawing, so fading a group does not render the text
    // again.
    m_LabelKey.clear();
    const bool links = dynamic_cast<const TextPro*>(&text) != nullptr;
    // The separator differs for TextPro, whose links are parsed, so it does not share an entry
    // with a plain Text of the same content.
    m_LabelKey.append(text.text).push_back(links ? '\x1e' : '\x1f');
    for (int v :
         {text.fontSize, wrapWidth, align, text.supportRichText ? 1 : 0, int(c.r), int(c.g), int(c.b), int(c.a)})
        m_LabelKey.append(std::to_string(v)).push_back(',');
    auto [it, fresh] = m_Labels.try_emplace(m_LabelKey);
    Label& l = it->second;
    l.lastUsed = m_Frame;
    // A label that failed to render is also returned from here, with a null texture, and is not
    // attempted again while it stays cached.
    if (!fresh) return l;
    if (!m_Text.ok() && !m_TextErrorLogged) {
        Console::LogError("text is not drawn: " + m_Text.error());
        m_TextErrorLogged = true;
    }
    int size = std::clamp(text.fontSize, 1, 512);
    std::vector<RichTextLink> found;
    l.image = m_Text.Render(ParseRichText(text.text, text.color, size, text.supportRichText, links ? &found : nullptr),
                            wrapWidth, align);
    l.texture = Upload(l.image, SDL_TEXTUREACCESS_STATIC);
    l.width = l.image.width;
    l.height = l.image.height;
    return l;
}

void CanvasBuilder::EmitText(const Text& text, const Context& ctx) {
    if (text.text.empty() || ctx.alpha <= 0.0f) return;
    const Rect& r = ctx.rect;
    // A width of 0 stands for no wrapping, so a very narrow rectangle is raised to 1 to keep
    // wrapping on.
    const Label& l = LabelFor(text, text.wrap ? std::max(1, static_cast<int>(r.width)) : 0);
    if (!l.texture) return;
    // Alignment packs both axes: 7 gives horizontal 1 and vertical 2.
    int h = static_cast<int>(text.alignment) % 3, v = static_cast<int>(text.alignment) / 3;
    m_Vh.Clear();
    // The quad is white because the text colour is already part of the label's image.
    m_Vh.AddQuad(PlaceLabel(r, h, v, static_cast<float>(l.width), static_cast<float>(l.height)), {0, 0, 1, 1},
                 Color::White());
    EmitGraphic(text, {l.texture, &l.image}, ctx);
}

}  // namespace Vesk::Engine
