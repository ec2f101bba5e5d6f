/*
 * Works out where the links of a rich-text label lie and which one a screen point hits. The text
 * is laid out with the renderer's choices, giving a link one rectangle per line it touches, and
 * the result is kept until an input of the layout changes. Hit testing maps the point into the
 * label's local space and compares it with those rectangles.
 */
#include "engine/TextPro.h"

#include <algorithm>

#include "engine/CameraMath.h"
#include "engine/GameObject.h"
#include "engine/RectTransform.h"

namespace Vesk::Engine {

namespace {
// Layouts need fonts, not a window; one rasteriser serves every label (main thread only).
TextRasterizer& LayoutFonts() {
    static TextRasterizer s_Fonts;
    return s_Fonts;
}
}  // namespace

const std::vector<TextPro::LinkInfo>& TextPro::links() {
    // Used when the object has neither a canvas layout nor a RectTransform: 100 by 100 units
    // around the origin.
    Rect r{-50, -50, 100, 100};
    if (const GameObject* go = gameObject()) {
        if (auto layout = UILayout::Of(*go))
            r = layout->rect;
        else if (auto* rt = go->GetComponent<RectTransform>())
            r = rt->rect();
    }
    // The renderer's choices (RenderCanvas: LabelFor, EmitText), so the rectangles match the picture.
    const int wrapWidth = wrap ? std::max(1, static_cast<int>(r.width)) : 0;
    const int size = std::clamp(fontSize, 1, 512);
    // The anchors count row by row in threes: MiddleRight is 5, so h is 2 (right) and v is 1
    // (middle).
    const int h = static_cast<int>(alignment) % 3, v = static_cast<int>(alignment) / 3;
    // Whatever can move a glyph must go into this key, or old rectangles would be returned after a
    // change.
    std::string key = text;
    key.push_back('\x1f');
    for (float f : {static_cast<float>(size), static_cast<float>(wrapWidth), static_cast<float>(h),
                    static_cast<float>(v), supportRichText ? 1.0f : 0.0f, r.x, r.y, r.width, r.height})
        key.append(std::to_string(f)).push_back(',');
    if (key == m_LayoutKey) return m_Links;
    m_LayoutKey = std::move(key);
    m_Links.clear();

    std::vector<RichTextLink> found;
    auto runs = ParseRichText(text, color, size, supportRichText, &found);
    TextRasterizer& fonts = LayoutFonts();
    const TextLayout layout = fonts.ok() ? fonts.Layout(runs, wrapWidth, h) : TextLayout{};
    const Rect label = PlaceLabel(r, h, v, static_cast<float>(layout.width), static_cast<float>(layout.height));
    const float top = label.y + label.height;
    for (auto& l : found) {
        LinkInfo info{l.id, l.text, l.firstCharacter, l.characterCount, {}};
        int line = -1, x0 = 0, x1 = 0;
        // Closes the span of the current line. Line tops count down from the label's top while y
        // grows upward: top 50, line top 20 and height 10 give y = 20.
        auto flush = [&] {
            if (line < 0) return;
            const auto& ln = layout.lines[static_cast<size_t>(line)];
            info.rects.push_back({label.x + static_cast<float>(x0), top - static_cast<float>(ln.top + ln.height),
                                  static_cast<float>(x1 - x0), static_cast<float>(ln.height)});
        };
        for (const auto& g : layout.glyphs) {
            if (g.character < l.firstCharacter || g.character >= l.firstCharacter + l.characterCount) continue;
            // A link that wraps gets a new rectangle here; line -1 means no glyph has been seen
            // yet.
            if (g.line != line) {
                flush();
                line = g.line, x0 = g.x, x1 = g.x + g.advance;
            }
            x0 = std::min(x0, g.x);
            x1 = std::max(x1, g.x + g.advance);
        }
        flush();
        m_Links.push_back(std::move(info));
    }
    return m_Links;
}

int TextPro::FindIntersectingLink(Vector2 screenPoint, const Camera* camera) {
    const GameObject* go = gameObject();
    Vector2 local;
    Rect drawn;
    // The event system's mapping, so a link is found wherever a click on the label lands.
    if (!go || !UILayout::ScreenToLocal(*go, screenPoint, camera, local, drawn)) return -1;
    const auto& all = links();
    // Edges count as inside, and the first match wins where rectangles touch.
    for (size_t i = 0; i < all.size(); ++i)
        for (const Rect& r : all[i].rects)
            if (local.x >= r.x && local.x <= r.x + r.width && local.y >= r.y && local.y <= r.y + r.height)
                return static_cast<int>(i);
    return -1;
}

}  // namespace Vesk::Engine
