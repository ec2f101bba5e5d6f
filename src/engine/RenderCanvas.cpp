#include "engine/RenderCanvas.h"

#include <algorithm>

#include "engine/Camera.h"
#include "engine/Console.h"
#include "engine/GameObject.h"
#include "engine/ImageData.h"
#include "engine/RectTransform.h"
#include "engine/RenderComponents.h"
#include "engine/Sprite.h"

namespace Vesk::Engine {

namespace {
constexpr uint64_t kUnusedFrames = 120;  // a texture or label unused this long is released

template <class T>
T* Enabled(const GameObject& g) {
    for (auto& c : g.components())
        if (auto* t = dynamic_cast<T*>(c.get()); t && t->enabled && !c->IsDestroyed()) return t;
    return nullptr;
}

// The angle of a rotation about Z (what UI rotation means).
float ZAngle(const Quaternion& q) { return 2.0f * std::atan2(q.z, q.w); }

// A soft round dot, the default particle.
ImageData MakeDot() {
    constexpr int n = 32;
    ImageData img(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            float dx = (x + 0.5f) / n * 2 - 1, dy = (y + 0.5f) / n * 2 - 1;
            float a = std::clamp(1.0f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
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
    for (auto& [k, t] : m_Textures)
        if (t.texture && t.texture != m_White) SDL_DestroyTexture(t.texture);
    for (auto& [k, l] : m_Labels)
        if (l.texture) SDL_DestroyTexture(l.texture);
    if (m_White) SDL_DestroyTexture(m_White);
    if (m_Dot) SDL_DestroyTexture(m_Dot);
}

SDL_Texture* CanvasBuilder::Upload(const ImageData& image, SDL_TextureAccess access) {
    if (image.empty()) return nullptr;
    SDL_Texture* t = SDL_CreateTexture(m_Renderer, SDL_PIXELFORMAT_RGBA32, access, image.width, image.height);
    if (!t) return nullptr;
    SDL_UpdateTexture(t, nullptr, image.rgba.data(), image.width * 4);
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    return t;
}

void CanvasBuilder::BeginFrame() {
    ++m_Frame;
    for (size_t i = 0; i < m_UnitCount; ++i) m_Units[i].geometry.Clear();
    m_UnitCount = 0;
}

void CanvasBuilder::EndFrame() {
    if (m_Frame % 30 != 0) return;
    std::erase_if(m_Textures, [this](auto& kv) {
        auto& t = kv.second;
        bool drop = t.owner.expired() || m_Frame - t.lastUsed > kUnusedFrames;
        if (drop && t.texture && t.texture != m_White) SDL_DestroyTexture(t.texture);
        return drop;
    });
    std::erase_if(m_Labels, [this](auto& kv) {
        bool drop = m_Frame - kv.second.lastUsed > kUnusedFrames;
        if (drop && kv.second.texture) SDL_DestroyTexture(kv.second.texture);
        return drop;
    });
}

SDL_Texture* CanvasBuilder::TextureFor(const std::shared_ptr<Texture2D>& texture) {
    if (!texture) return m_White;
    auto& e = m_Textures[texture.get()];
    e.lastUsed = m_Frame;
    if (e.texture && !e.owner.expired() && e.owner.lock().get() == texture.get() &&
        e.version == texture->pixelsVersion())
        return e.texture;
    if (e.texture && e.texture != m_White) SDL_DestroyTexture(e.texture);
    e.owner = texture;
    e.version = texture->pixelsVersion();
    e.texture = m_White;
    if (texture->pixels()) {
        e.texture = Upload(*texture->pixels(), SDL_TEXTUREACCESS_STATIC);
    } else if (texture->encoded) {
        std::string error;
        if (auto img = ImageData::Decode(*texture->encoded, &error))
            e.texture = Upload(*img, SDL_TEXTUREACCESS_STATIC);
        else
            Console::LogWarning("texture '" + texture->name + "': " + error);
    }
    if (!e.texture) e.texture = m_White;
    return e.texture;
}

SDL_Texture* CanvasBuilder::TargetFor(const std::shared_ptr<RenderTexture>& texture) {
    if (!texture || texture->width <= 0 || texture->height <= 0 || texture->width > 16384 || texture->height > 16384)
        return nullptr;
    auto& e = m_Textures[texture.get()];
    e.lastUsed = m_Frame;
    bool same = e.texture && !e.owner.expired() && e.owner.lock().get() == texture.get();
    int w = 0, h = 0;
    if (same) SDL_QueryTexture(e.texture, nullptr, nullptr, &w, &h);
    if (!same || w != texture->width || h != texture->height) {
        if (e.texture && e.texture != m_White) SDL_DestroyTexture(e.texture);
        e.texture = SDL_CreateTexture(m_Renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, texture->width,
                                      texture->height);
        e.owner = texture;
        e.version = ~texture->pixelsVersion;  // upload CPU pixels if there are any
        if (e.texture) SDL_SetTextureBlendMode(e.texture, SDL_BLENDMODE_BLEND);
    }
    if (e.texture && e.version != texture->pixelsVersion) {
        e.version = texture->pixelsVersion;
        const auto& px = texture->pixels;
        if (px && px->width == texture->width && px->height == texture->height)
            SDL_UpdateTexture(e.texture, nullptr, px->rgba.data(), px->width * 4);
    }
    return e.texture;
}

const Sprite* CanvasBuilder::ResolveSprite(const std::string& name) {
    auto slash = name.find('/');
    if (name.empty() || slash == std::string::npos) return nullptr;
    std::string_view tag(name.data(), slash), spriteName(name.data() + slash + 1, name.size() - slash - 1);
    auto atlas = SpriteAtlasManager::GetRegistered(tag);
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
    if (m_UnitCount == m_Units.size()) m_Units.emplace_back();
    CanvasUnit& u = m_Units[m_UnitCount];
    u.canvas = canvas;
    u.root = root;
    u.mode = mode;
    u.camera = camera;
    u.seq = (*m_Seq)++;
    u.geometry.Clear();
    return m_UnitCount++;
}

bool CanvasBuilder::TryBuildRoot(GameObject& g, uint32_t& seq, int screenWidth, int screenHeight,
                                 const std::function<void(GameObject&)>& visit) {
    Canvas* canvas = Enabled<Canvas>(g);
    if (!canvas) return false;
    m_Seq = &seq;
    Camera* cam = canvas->worldCamera.get();
    if (cam && (!cam->enabled || !cam->gameObject() || !cam->gameObject()->activeInHierarchy())) cam = nullptr;
    Rect rect{0, 0, static_cast<float>(screenWidth), static_cast<float>(screenHeight)};
    if (canvas->renderMode == RenderMode::WorldSpace) {
        auto* rt = g.GetComponent<RectTransform>();
        rect = rt ? rt->rect() : Rect{-50, -50, 100, 100};
    } else if (canvas->renderMode == RenderMode::ScreenSpaceCamera && cam && cam->targetTexture) {
        rect = {0, 0, static_cast<float>(cam->targetTexture->width), static_cast<float>(cam->targetTexture->height)};
    }
    Context ctx{NewUnit(canvas, &g, canvas->renderMode, cam), Affine2{}, rect, 1.0f};
    Node(g, ctx, true, visit);
    m_Seq = nullptr;
    return true;
}

void CanvasBuilder::Node(GameObject& g, Context ctx, bool isRoot, const std::function<void(GameObject&)>& visit) {
    visit(g);
    if (!isRoot) {
        const Transform& t = g.transform;
        Vector2 pivotPos{t.localPosition.x, t.localPosition.y};
        Rect rect = ctx.rect;
        if (auto* rt = g.GetComponent<RectTransform>()) {
            Vector2 lo = ctx.rect.min() + Vector2::Scale(ctx.rect.size(), rt->anchorMin);
            Vector2 hi = ctx.rect.min() + Vector2::Scale(ctx.rect.size(), rt->anchorMax);
            Vector2 size = (hi - lo) + rt->sizeDelta;
            pivotPos = pivotPos + lo + Vector2::Scale(hi - lo, rt->pivot) + rt->anchoredPosition;
            rect = {-rt->pivot.x * size.x, -rt->pivot.y * size.y, size.x, size.y};
        } else {
            rect = {ctx.rect.x, ctx.rect.y, ctx.rect.width, ctx.rect.height};
        }
        ctx.matrix = ctx.matrix * Affine2::Translate(pivotPos) *
                     Affine2::RotateScale(ZAngle(t.localRotation), {t.localScale.x, t.localScale.y});
        ctx.rect = rect;
        if (auto* nested = Enabled<Canvas>(g); nested && nested->overrideSorting) {
            const CanvasUnit& parent = m_Units[ctx.unit];
            ctx.unit = NewUnit(nested, parent.root, parent.mode, parent.camera);
        }
    }
    if (auto* group = Enabled<CanvasGroup>(g))
        ctx.alpha = group->ignoreParentGroups ? group->alpha : ctx.alpha * group->alpha;
    for (auto& c : g.components()) {
        if (c->IsDestroyed() || !c->enabled) continue;
        if (auto* im = dynamic_cast<const Image*>(c.get()))
            EmitImage(*im, ctx);
        else if (auto* raw = dynamic_cast<const RawImage*>(c.get()))
            EmitRawImage(*raw, ctx);
        else if (auto* text = dynamic_cast<const Text*>(c.get()))
            EmitText(*text, ctx);
    }
    for (auto& child : g.children())
        if (child->activeSelf() && !child->IsDestroyed()) Node(*child, ctx, false, visit);
}

void CanvasBuilder::Quad(Geometry& g, const Affine2& m, Rect r, UvRect uv, SDL_Color color) {
    if (r.width <= 0 || r.height <= 0) return;
    auto pt = [&](float x, float y) {
        Vector2 p = m.Apply({x, y});
        return SDL_FPoint{p.x, p.y};
    };
    g.Quad({pt(r.x, r.y), pt(r.x + r.width, r.y), pt(r.x + r.width, r.y + r.height), pt(r.x, r.y + r.height)},
           {{uv.u0, uv.vBottom}, {uv.u1, uv.vBottom}, {uv.u1, uv.vTop}, {uv.u0, uv.vTop}}, color);
}

void CanvasBuilder::EmitImage(const Image& image, const Context& ctx) {
    Color color = image.color;
    color.a *= ctx.alpha;
    if (color.a <= 0.0f) return;
    const Sprite* sprite = image.spriteAsset ? image.spriteAsset.get() : ResolveSprite(image.sprite);
    Geometry& g = m_Units[ctx.unit].geometry;
    g.Begin(TextureFor(sprite ? sprite->texture : nullptr), SDL_BLENDMODE_BLEND);
    UvRect uv = SpriteUv(sprite);
    Rect r = ctx.rect;
    SDL_Color c = ToSdl(color);
    if (image.type == Image::Type::Filled) {
        float f = std::clamp(image.fillAmount, 0.0f, 1.0f);
        r.width *= f;
        uv.u1 = uv.u0 + (uv.u1 - uv.u0) * f;
    }
    if (image.type != Image::Type::Sliced || !sprite || sprite->border.IsZero() || !sprite->texture ||
        sprite->texture->width <= 0 || sprite->texture->height <= 0) {
        Quad(g, ctx.matrix, r, uv, c);
        return;
    }
    // 9-slicing: the borders keep their size in canvas units (scaled down together when the
    // rectangle is smaller than both), the middle stretches.
    const SpriteBorder& b = sprite->border;
    float sx = b.left + b.right > r.width ? r.width / (b.left + b.right) : 1.0f;
    float sy = b.bottom + b.top > r.height ? r.height / (b.bottom + b.top) : 1.0f;
    float tw = static_cast<float>(sprite->texture->width), th = static_cast<float>(sprite->texture->height);
    const float xs[4] = {r.x, r.x + b.left * sx, r.x + r.width - b.right * sx, r.x + r.width};
    const float ys[4] = {r.y, r.y + b.bottom * sy, r.y + r.height - b.top * sy, r.y + r.height};
    const float us[4] = {uv.u0, uv.u0 + b.left / tw, uv.u1 - b.right / tw, uv.u1};
    const float vs[4] = {uv.vBottom, uv.vBottom - b.bottom / th, uv.vTop + b.top / th, uv.vTop};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            Quad(g, ctx.matrix, {xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j]},
                 {us[i], us[i + 1], vs[j], vs[j + 1]}, c);
}

void CanvasBuilder::EmitRawImage(const RawImage& image, const Context& ctx) {
    Color color = image.color;
    color.a *= ctx.alpha;
    if (color.a <= 0.0f) return;
    SDL_Texture* tex = image.renderTexture ? TargetFor(image.renderTexture) : TextureFor(image.texture);
    if (!tex) return;
    Geometry& g = m_Units[ctx.unit].geometry;
    g.Begin(tex, SDL_BLENDMODE_BLEND);
    const Rect& u = image.uvRect;
    Quad(g, ctx.matrix, ctx.rect, {u.x, u.x + u.width, 1.0f - u.y, 1.0f - (u.y + u.height)}, ToSdl(color));
}

const CanvasBuilder::Label& CanvasBuilder::LabelFor(const Text& text, int wrapWidth) {
    SDL_Color c = ToSdl(text.color);
    int align = static_cast<int>(text.alignment) % 3;
    m_LabelKey.clear();
    m_LabelKey.append(text.text).push_back('\x1f');
    for (int v :
         {text.fontSize, wrapWidth, align, text.supportRichText ? 1 : 0, int(c.r), int(c.g), int(c.b), int(c.a)})
        m_LabelKey.append(std::to_string(v)).push_back(',');
    auto [it, fresh] = m_Labels.try_emplace(m_LabelKey);
    Label& l = it->second;
    l.lastUsed = m_Frame;
    if (!fresh) return l;
    if (!m_Text.ok() && !m_TextErrorLogged) {
        Console::LogError("text is not drawn: " + m_Text.error());
        m_TextErrorLogged = true;
    }
    int size = std::clamp(text.fontSize, 1, 512);
    ImageData img = m_Text.Render(ParseRichText(text.text, text.color, size, text.supportRichText), wrapWidth, align);
    l.texture = Upload(img, SDL_TEXTUREACCESS_STATIC);
    l.width = img.width;
    l.height = img.height;
    return l;
}

void CanvasBuilder::EmitText(const Text& text, const Context& ctx) {
    if (text.text.empty() || ctx.alpha <= 0.0f) return;
    const Rect& r = ctx.rect;
    const Label& l = LabelFor(text, text.wrap ? std::max(1, static_cast<int>(r.width)) : 0);
    if (!l.texture) return;
    int h = static_cast<int>(text.alignment) % 3, v = static_cast<int>(text.alignment) / 3;
    float w = static_cast<float>(l.width), ht = static_cast<float>(l.height);
    // Whole canvas units keep glyphs crisp on screen canvases.
    float x = std::round(r.x + (r.width - w) * 0.5f * static_cast<float>(h));
    float top = std::round(v == 0 ? r.y + r.height : v == 1 ? r.y + (r.height + ht) * 0.5f : r.y + ht);
    Geometry& g = m_Units[ctx.unit].geometry;
    g.Begin(l.texture, SDL_BLENDMODE_BLEND);
    Quad(g, ctx.matrix, {x, top - ht, w, ht}, {}, ToSdl(Color{1, 1, 1, ctx.alpha}));
}

}  // namespace Vesk::Engine
