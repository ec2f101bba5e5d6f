/*
 * Builds textures, sprites and atlases from PNG headers, JSON text or pixels in memory, and keeps
 * the table of atlases registered by tag. The JSON readers check each value before converting it
 * and throw with the asset's name in front, so a bad file yields no half-filled object. Sprites of
 * one atlas share its texture through a shared pointer. An atlas request is answered from the
 * table when it can be, and otherwise goes to the atlasRequested listener, whose completion fills
 * the table.
 */
#include "engine/Sprite.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "engine/ImageData.h"
#include "engine/JsonInput.h"

namespace Vesk::Engine {

namespace {
// Needs at + 3 to be inside `b`. The step through unsigned char stops a byte of 0x80 or more from
// being sign-extended over the higher bytes. Bytes 00 00 02 00 give 512.
uint32_t BigEndian32(std::string_view b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

[[noreturn]] void Bad(const std::string& name, const std::string& what) {
    throw std::runtime_error(name + ": " + what);
}

float Number(const std::string& name, const nlohmann::json& j, const char* what) {
    if (!j.is_number()) Bad(name, std::string(what) + " must be a number");
    // A value no float holds is an error, not an undefined conversion.
    double d = j.get<double>();
    // Written as a negated comparison so that NaN, which fails every comparison, is refused too.
    // The limit lies just below the largest float.
    if (!(std::fabs(d) <= 3.4e38)) Bad(name, std::string(what) + " is out of range");
    return static_cast<float>(d);
}

std::shared_ptr<Texture2D> ReadTexture(const std::string& name, const nlohmann::json& j) {
    if (!j.is_object()) Bad(name, "\"texture\" must be an object with width and height");
    auto t = std::make_shared<Texture2D>(name, 0, 0);
    if (j.contains("name")) t->name = j["name"].is_string() ? j["name"].get<std::string>() : name;
    // A missing width or height arrives as a JSON null and fails the number check, so a texture
    // object must have both.
    float w = Number(name, j.value("width", nlohmann::json()), "texture width");
    float h = Number(name, j.value("height", nlohmann::json()), "texture height");
    if (w < 0 || h < 0 || w > 65536 || h > 65536) Bad(name, "texture size out of range");
    // A fraction is cut off: 12.7 becomes 12.
    t->width = static_cast<int>(w);
    t->height = static_cast<int>(h);
    return t;
}

Rect ReadRect(const std::string& name, const nlohmann::json& j) {
    if (!j.is_array() || j.size() != 4) Bad(name, "\"rect\" must be [x, y, width, height]");
    Rect r{Number(name, j[0], "rect x"), Number(name, j[1], "rect y"), Number(name, j[2], "rect width"),
           Number(name, j[3], "rect height")};
    if (r.width < 0 || r.height < 0) Bad(name, "rect size must not be negative");
    return r;
}

SpriteBorder ReadBorder(const std::string& name, const nlohmann::json& j) {
    if (!j.is_array() || j.size() != 4) Bad(name, "\"border\" must be [left, bottom, right, top]");
    SpriteBorder b{Number(name, j[0], "border left"), Number(name, j[1], "border bottom"),
                   Number(name, j[2], "border right"), Number(name, j[3], "border top")};
    if (b.left < 0 || b.bottom < 0 || b.right < 0 || b.top < 0) Bad(name, "border must not be negative");
    return b;
}

Vector2 ReadPivot(const std::string& name, const nlohmann::json& j) {
    if (!j.is_array() || j.size() != 2) Bad(name, "\"pivot\" must be [x, y]");
    return {Number(name, j[0], "pivot x"), Number(name, j[1], "pivot y")};
}

nlohmann::json ParseJson(const std::string& name, std::string_view text) {
    auto j = ParseJsonOrDiscarded(text);
    if (j.is_discarded()) Bad(name, "not valid JSON");
    if (!j.is_object()) Bad(name, "expected a JSON object");
    return j;
}
}  // namespace

std::shared_ptr<Texture2D> Texture2D::FromPng(std::string name, std::string_view bytes) {
    static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    // Signature, then the IHDR chunk: length, "IHDR", width, height.
    if (bytes.size() < 24 || bytes.substr(0, 8) != kSignature || bytes.substr(12, 4) != "IHDR") return nullptr;
    // The signature takes 8 bytes, the chunk length 4 and "IHDR" 4, so the width starts at 16 and
    // the height at 20. The size check for 24 bytes covers both.
    uint32_t w = BigEndian32(bytes, 16), h = BigEndian32(bytes, 20);
    // Larger values would not fit the int fields.
    if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) return nullptr;
    auto t = std::make_shared<Texture2D>(std::move(name), static_cast<int>(w), static_cast<int>(h));
    // `bytes` is only a view of the caller's memory, so the whole file is copied for the later
    // decoding. Nothing past the header is checked here.
    t->encoded = std::make_shared<const std::string>(bytes);
    return t;
}

// A null image drops the pixels but keeps the last size. The version goes up in that case too, so
// a renderer notices the change.
void Texture2D::SetPixels(std::shared_ptr<const ImageData> image) {
    m_Pixels = std::move(image);
    if (m_Pixels) {
        width = m_Pixels->width;
        height = m_Pixels->height;
    }
    ++m_PixelsVersion;
}

std::shared_ptr<SpriteAtlas> SpriteAtlas::FromImage(std::string tag, std::shared_ptr<const ImageData> image,
                                                    const std::map<std::string, Rect, std::less<>>& rects) {
    auto atlas = std::make_shared<SpriteAtlas>();
    atlas->name = tag;
    // `tag` is moved from here on, so the next line reads atlas->tag.
    atlas->tag = std::move(tag);
    atlas->texture = std::make_shared<Texture2D>(atlas->tag, 0, 0);
    atlas->texture->SetPixels(std::move(image));
    // The rectangles are taken as given, without a check against the image size.
    for (auto& [n, r] : rects) {
        auto s = Sprite::Create(atlas->texture, r, {0.5f, 0.5f});
        s->name = n;
        atlas->sprites[n] = std::move(s);
    }
    return atlas;
}

std::shared_ptr<Sprite> Sprite::Create(const std::shared_ptr<Texture2D>& texture, Rect rect, Vector2 pivot) {
    auto s = std::make_shared<Sprite>();
    s->texture = texture;
    s->rect = rect;
    s->pivot = pivot;
    if (texture) s->name = texture->name;
    return s;
}

std::shared_ptr<Sprite> SpriteAtlas::GetSprite(std::string_view spriteName) const {
    auto it = sprites.find(spriteName);
    if (it == sprites.end() || !it->second) return nullptr;
    // The copy has its own rectangle, pivot and border, so changing them leaves the atlas as it
    // was; the texture is still shared.
    return std::make_shared<Sprite>(*it->second);
}

std::shared_ptr<SpriteAtlas> SpriteAtlas::Parse(std::string name, std::string_view json) {
    auto j = ParseJson(name, json);
    auto atlas = std::make_shared<SpriteAtlas>();
    atlas->name = name;
    atlas->tag = j.contains("tag") && j["tag"].is_string() ? j["tag"].get<std::string>() : name;
    atlas->texture = j.contains("texture") ? ReadTexture(name, j["texture"]) : std::make_shared<Texture2D>(name, 0, 0);
    if (j.contains("sprites")) {
        if (!j["sprites"].is_object()) Bad(name, "\"sprites\" must be an object of named sprites");
        for (auto& [spriteName, sj] : j["sprites"].items()) {
            if (!sj.is_object()) Bad(name, "sprite '" + spriteName + "' must be an object");
            auto s = std::make_shared<Sprite>();
            s->name = spriteName;
            s->texture = atlas->texture;
            // Without "rect" the sprite gets an empty rectangle, unlike ParseSprite, which takes
            // the whole texture. A missing pivot or border keeps the defaults of Sprite.
            s->rect = sj.contains("rect") ? ReadRect(name, sj["rect"]) : Rect{};
            if (sj.contains("pivot")) s->pivot = ReadPivot(name, sj["pivot"]);
            if (sj.contains("border")) s->border = ReadBorder(name, sj["border"]);
            atlas->sprites[spriteName] = std::move(s);
        }
    }
    return atlas;
}

std::shared_ptr<Sprite> ParseSprite(std::string name, std::string_view json) {
    auto j = ParseJson(name, json);
    auto texture = j.contains("texture") ? ReadTexture(name, j["texture"]) : std::make_shared<Texture2D>(name, 0, 0);
    // A 64 by 32 texture without "rect" gives {0, 0, 64, 32}; with no texture either, the
    // rectangle is empty.
    Rect rect = j.contains("rect")
                    ? ReadRect(name, j["rect"])
                    : Rect{0, 0, static_cast<float>(texture->width), static_cast<float>(texture->height)};
    Vector2 pivot = j.contains("pivot") ? ReadPivot(name, j["pivot"]) : Vector2{0.5f, 0.5f};
    auto s = Sprite::Create(texture, rect, pivot);
    if (j.contains("border")) s->border = ReadBorder(name, j["border"]);
    // Comes last because Create() has set the texture's name, and the readers above still need
    // `name` for their messages.
    s->name = std::move(name);
    return s;
}

std::map<std::string, std::shared_ptr<SpriteAtlas>, std::less<>>& SpriteAtlasManager::Registered() {
    static std::map<std::string, std::shared_ptr<SpriteAtlas>, std::less<>> s_Registered;
    return s_Registered;
}

bool SpriteAtlasManager::RequestAtlas(const std::string& tag, Completion done) {
    // A registered atlas is handed to `done` before this function returns.
    if (auto a = GetRegistered(tag)) {
        if (done) done(a);
        return true;
    }
    if (!atlasRequested) return false;
    // The listener may answer after this call has returned, so the completion holds its own copies
    // of the tag and of `done`.
    atlasRequested(tag, [tag, done = std::move(done)](std::shared_ptr<SpriteAtlas> atlas) {
        // Registered before `done` runs, so `done` can already find the atlas by its tag.
        if (atlas) Register(tag, atlas);
        if (done) done(std::move(atlas));
    });
    // True means that the request was passed on, not that the atlas has arrived.
    return true;
}

std::shared_ptr<SpriteAtlas> SpriteAtlasManager::GetRegistered(std::string_view tag) {
    auto& r = Registered();
    auto it = r.find(tag);
    return it == r.end() ? nullptr : it->second;
}

void SpriteAtlasManager::Register(const std::string& tag, std::shared_ptr<SpriteAtlas> atlas) {
    // Stored before the event, so a listener that looks up the tag gets this atlas. An earlier one
    // under the tag is replaced.
    Registered()[tag] = atlas;
    if (atlasRegistered) atlasRegistered(atlas);
}

void SpriteAtlasManager::Reset() {
    Registered().clear();
    atlasRequested = nullptr;
    atlasRegistered = nullptr;
}

}  // namespace Vesk::Engine
