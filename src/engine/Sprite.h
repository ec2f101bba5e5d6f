#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Math.h"

namespace Vesk::Engine {

struct ImageData;

// Base of the engine's loadable asset records; TypeName() is the engine's class name of the
// record ("Texture2D", "Sprite", "SpriteAtlas", "TextAsset", "GameObject").
class Object {
public:
    virtual ~Object() = default;
    std::string name;
    virtual std::string_view TypeName() const = 0;
};

// A texture: its name and size in pixels. Its pixels matter only to a renderer: a PNG's bytes
// are kept and decoded by the renderer on first draw, so headless runs pay no decoding.
class Texture2D : public Object {
public:
    Texture2D() = default;
    Texture2D(std::string n, int w, int h) : width(w), height(h) { name = std::move(n); }
    int width = 0;
    int height = 0;
    std::string_view TypeName() const override { return "Texture2D"; }
    // Reads the size out of a PNG file's header; nullptr when the bytes are not a PNG.
    static std::shared_ptr<Texture2D> FromPng(std::string name, std::string_view bytes);

    // The encoded image (PNG) this texture was read from, if any.
    std::shared_ptr<const std::string> encoded;
    // Pixels given directly (code, tests, captures); they win over `encoded`. Also sets the size.
    void SetPixels(std::shared_ptr<const ImageData> image);
    const std::shared_ptr<const ImageData>& pixels() const { return m_Pixels; }
    // Bumped by SetPixels so a renderer re-uploads.
    uint64_t pixelsVersion() const { return m_PixelsVersion; }

private:
    std::shared_ptr<const ImageData> m_Pixels;
    uint64_t m_PixelsVersion = 0;
};

// A font (headless: its name).
class Font : public Object {
public:
    Font() = default;
    explicit Font(std::string n) { name = std::move(n); }
    std::string_view TypeName() const override { return "Font"; }
};

// Edges of a sprite that 9-slicing keeps unstretched, in texture pixels.
struct SpriteBorder {
    float left = 0.0f, bottom = 0.0f, right = 0.0f, top = 0.0f;
    bool IsZero() const { return left == 0 && bottom == 0 && right == 0 && top == 0; }
};

// A rectangle of a texture with a pivot (fractions of the rectangle). The rectangle is in
// texture pixels with its origin at the texture's lower-left corner.
class Sprite : public Object {
public:
    std::shared_ptr<Texture2D> texture;
    Rect rect{};
    Vector2 pivot{0.5f, 0.5f};
    SpriteBorder border{};
    float pixelsPerUnit = 100.0f;  // world size of a sprite drawn by a SpriteRenderer
    std::string_view TypeName() const override { return "Sprite"; }
    static std::shared_ptr<Sprite> Create(const std::shared_ptr<Texture2D>& texture, Rect rect, Vector2 pivot);
};

// Named sprites packed into one texture; the tag is the name the engine requests it by.
class SpriteAtlas : public Object {
public:
    std::string tag;
    std::shared_ptr<Texture2D> texture;
    std::map<std::string, std::shared_ptr<Sprite>, std::less<>> sprites;
    std::string_view TypeName() const override { return "SpriteAtlas"; }
    int spriteCount() const { return static_cast<int>(sprites.size()); }
    // A copy named like the sprite, as the engine hands them out; nullptr when it has none.
    std::shared_ptr<Sprite> GetSprite(std::string_view spriteName) const;
    // JSON: {"tag": "Common", "texture": {"width": 512, "height": 512},
    //        "sprites": {"icon_gold": {"rect": [x, y, w, h], "pivot": [0.5, 0.5],
    //                                  "border": [left, bottom, right, top]}}}.
    // Throws std::runtime_error with a readable message for malformed text.
    static std::shared_ptr<SpriteAtlas> Parse(std::string name, std::string_view json);
    // An atlas over pixels in memory (generated art, tests): every sprite shares `image`.
    static std::shared_ptr<SpriteAtlas> FromImage(std::string tag, std::shared_ptr<const ImageData> image,
                                                  const std::map<std::string, Rect, std::less<>>& rects);
};

// Parses the sprite file format: {"texture": {"width": w, "height": h}, "rect": [x, y, w, h],
// "pivot": [px, py]} (rect defaults to the whole texture, pivot to the centre).
std::shared_ptr<Sprite> ParseSprite(std::string name, std::string_view json);

// The engine's late binding of sprite atlases that are not built in: when a sprite refers to an
// atlas by tag, the engine raises atlasRequested with a completion; whoever answers loads the
// atlas and calls the completion, and the engine registers it (raising atlasRegistered).
class SpriteAtlasManager {
public:
    using Completion = std::function<void(std::shared_ptr<SpriteAtlas>)>;
    static inline std::function<void(const std::string& tag, Completion)> atlasRequested;
    static inline std::function<void(const std::shared_ptr<SpriteAtlas>&)> atlasRegistered;

    // Raises atlasRequested for `tag` unless it is registered; false when nobody listens.
    // The completion registers a non-null atlas under `tag` and then runs `done` (if set).
    static bool RequestAtlas(const std::string& tag, Completion done = {});
    static std::shared_ptr<SpriteAtlas> GetRegistered(std::string_view tag);
    static void Register(const std::string& tag, std::shared_ptr<SpriteAtlas> atlas);
    static void Reset();

private:
    static std::map<std::string, std::shared_ptr<SpriteAtlas>, std::less<>>& Registered();
};

}  // namespace Vesk::Engine
