/*
 * Turns rich text into positioned glyphs or into an image. ParseRichText splits a string into runs
 * of one style and can collect its links. TextRasterizer::Arrange then chooses a face for each
 * character, fetches cached glyphs and breaks lines. Layout and Render both start from Arrange, so
 * measured positions and drawn pixels agree. Placed glyphs point into the caller's runs and the
 * glyph cache, so both must stay in place while the lines are in use.
 */
#include "engine/RenderText.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

namespace Vesk::Engine {

namespace {
// Decodes one UTF-8 sequence at `i`; malformed bytes read as U+FFFD, one byte each.
uint32_t NextCodepoint(std::string_view s, size_t& i) {
    // Advances before any check, so loops over a string end even on malformed input. The caller
    // guarantees i < s.size().
    auto c = static_cast<unsigned char>(s[i++]);
    if (c < 0x80) return c;
    // Number of continuation bytes that the lead byte announces. A stray continuation byte, 0x80
    // to 0xbf, gives -1.
    int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : -1;
    if (extra < 0 || c > 0xf4) return 0xfffd;
    // The shifted mask keeps the lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 extra bytes.
    // For C3 A9, 0xc3 & 0x1f is 3, and 3 << 6 | 0x29 gives 0xe9.
    uint32_t cp = c & (0x3f >> extra);
    for (int k = 0; k < extra; ++k) {
        // The offending byte is not consumed, so the next call decodes it afresh.
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) return 0xfffd;
        cp = cp << 6 | (static_cast<unsigned char>(s[i++]) & 0x3f);
    }
    return cp > 0x10ffff ? 0xfffd : cp;
}

// Accepts a lower-case name from the table, #RRGGBB or #RRGGBBAA. `out` is written only on
// success.
bool ParseColorTag(std::string_view v, Color& out) {
    static const std::pair<std::string_view, Color> kNamed[] = {
        {"white", {1, 1, 1, 1}},      {"black", {0, 0, 0, 1}},         {"red", {1, 0, 0, 1}},
        {"green", {0, 0.5f, 0, 1}},   {"blue", {0, 0, 1, 1}},          {"yellow", {1, 0.92f, 0.016f, 1}},
        {"orange", {1, 0.65f, 0, 1}}, {"grey", {0.5f, 0.5f, 0.5f, 1}}, {"cyan", {0, 1, 1, 1}},
    };
    for (auto& [n, c] : kNamed)
        if (v == n) return out = c, true;
    if (v.size() != 7 && v.size() != 9) return false;
    if (v[0] != '#') return false;
    unsigned value = 0;
    auto [p, ec] = std::from_chars(v.data() + 1, v.data() + v.size(), value, 16);
    // Parsing has to reach the end, which refuses strings such as "#12x456".
    if (ec != std::errc() || p != v.data() + v.size()) return false;
    // Six digits get full alpha: "#ff8000" becomes 0xff8000ff, so both forms unpack alike below.
    if (v.size() == 7) value = value << 8 | 0xff;
    out = {static_cast<float>(value >> 24 & 0xff) / 255.0f, static_cast<float>(value >> 16 & 0xff) / 255.0f,
           static_cast<float>(value >> 8 & 0xff) / 255.0f, static_cast<float>(value & 0xff) / 255.0f};
    return true;
}

// A link id: "id", 'id' or a bare word without quotes, spaces or further tags.
bool ParseLinkId(std::string_view v, std::string_view& id) {
    // Quotes must match and may not recur inside. A quoted id may be empty, a bare one may not.
    // `id` is set even when the result is false, so it counts only on true.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        id = v.substr(1, v.size() - 2);
        return id.find(v.front()) == std::string_view::npos;
    }
    id = v;
    return !v.empty() && v.find_first_of("\"' <") == std::string_view::npos;
}
}  // namespace

std::vector<TextRun> ParseRichText(std::string_view text, Color baseColor, int baseSize, bool rich) {
    return ParseRichText(text, baseColor, baseSize, rich, nullptr);
}

// Unknown tags, and closing tags with nothing to close, are shown as ordinary text. Styles left
// open run to the end. Without `links`, link tags are shown as text too.
std::vector<TextRun> ParseRichText(std::string_view text, Color baseColor, int baseSize, bool rich,
                                   std::vector<RichTextLink>* links) {
    std::vector<TextRun> runs;
    // The base style stays at the bottom of both stacks, since closing tags pop only above size 1,
    // so back() is valid throughout.
    std::vector<Color> colors{baseColor};
    std::vector<int> sizes{baseSize};
    // Bold and italic count nesting: in "<b><b>x</b>y" the y is still bold. `link` is an index
    // into links, or -1 outside a link.
    int bold = 0, italic = 0, link = -1, shown = 0;
    auto emit = [&](std::string_view piece) {
        if (piece.empty()) return;
        int count = 0;
        // Counts code points, not bytes, so link positions agree with the character indices
        // Arrange assigns.
        for (size_t k = 0; k < piece.size(); ++count) NextCodepoint(piece, k);
        shown += count;
        if (link >= 0) {
            auto& l = (*links)[static_cast<size_t>(link)];
            l.text += piece;
            l.characterCount += count;
        }
        TextRun r{std::string(piece), colors.back(), sizes.back(), bold > 0, italic > 0, link};
        // Text in an unchanged style extends the last run, so "a<b></b>b" yields the single run
        // "ab".
        if (!runs.empty() && runs.back().color == r.color && runs.back().size == r.size && runs.back().bold == r.bold &&
            runs.back().italic == r.italic && runs.back().link == r.link)
            runs.back().text += piece;
        else
            runs.push_back(std::move(r));
    };
    // `start` is the first byte not yet emitted and `i` the scan position. When rich is false the
    // loop is skipped and the whole text goes out in the base style.
    size_t start = 0, i = 0;
    while (rich && i < text.size()) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        size_t close = text.find('>', i);
        if (close == std::string_view::npos) break;
        std::string_view tag = text.substr(i + 1, close - i - 1);
        std::string_view before = text.substr(start, i - start);
        // An empty or overflowing size leaves this at 0, which the n > 0 test below refuses.
        int n = 0;
        Color c;
        std::string_view id;
        // Text before a tag keeps the style it had; a known tag itself is not shown.
        auto apply = [&](auto change) {
            emit(before);
            change();
            i = start = close + 1;
        };
        if (tag == "b") {
            apply([&] { ++bold; });
        } else if (tag == "/b" && bold > 0) {
            apply([&] { --bold; });
        } else if (tag == "i") {
            apply([&] { ++italic; });
        } else if (tag == "/i" && italic > 0) {
            apply([&] { --italic; });
        } else if (tag.starts_with("color=") && ParseColorTag(tag.substr(6), c)) {
            apply([&] { colors.push_back(c); });
        } else if (tag == "/color" && colors.size() > 1) {
            apply([&] { colors.pop_back(); });
        } else if (tag.starts_with("size=") &&
                   std::from_chars(tag.data() + 5, tag.data() + tag.size(), n).ptr == tag.data() + tag.size() &&
                   n > 0 && n <= 512) {
            apply([&] { sizes.push_back(n); });
        } else if (tag == "/size" && sizes.size() > 1) {
            apply([&] { sizes.pop_back(); });
        } else if (links && link < 0 && tag.starts_with("link=") && ParseLinkId(tag.substr(5), id) &&
                   text.find("</link>", close + 1) != std::string_view::npos) {
            // Opens only outside another link and when a closing tag follows. apply has already
            // emitted the preceding text, so `shown` is the index of the link's first character.
            apply([&] {
                links->push_back({std::string(id), {}, shown, 0});
                link = static_cast<int>(links->size()) - 1;
            });
        } else if (links && link >= 0 && tag == "/link") {
            apply([&] { link = -1; });
        } else {
            // Moves on by one byte, not past the '>', so a tag inside the rejected stretch is
            // still found: "<<b>" shows "<" and then turns bold.
            ++i;
        }
    }
    emit(text.substr(start));
    return runs;
}

// Alignments are 0, 1, 2 for left, centre, right and top, middle, bottom, with y growing upwards.
// A label 40 by 20 centred in a rectangle 100 by 50 at the origin gets x = 30, top = 35 and so y =
// 15. Rounding puts the left and top edges on whole units.
Rect PlaceLabel(const Rect& r, int horizontal, int vertical, float w, float h) {
    float x = std::round(r.x + (r.width - w) * 0.5f * static_cast<float>(horizontal));
    float top = std::round(vertical == 0 ? r.y + r.height : vertical == 1 ? r.y + (r.height + h) * 0.5f : r.y + h);
    return {x, top - h, w, h};
}

TextRasterizer::TextRasterizer() {
    if (TTF_Init() != 0) {
        m_Error = std::string("cannot start SDL_ttf: ") + TTF_GetError();
        return;
    }
    // Index 0 is the Latin face and 1 the Chinese one; FaceFor and Font rely on this order.
    m_Files[0] = kLatinFont;
    m_Files[1] = kChineseFont;
    std::error_code ec;
    for (auto& f : m_Files)
        if (!std::filesystem::exists(f, ec)) {
            m_Error += (m_Error.empty() ? "missing font " : ", ") + f;
            // An empty path marks the face as missing for Font. One face is enough to work with,
            // though m_Error still names the other.
            f.clear();
        }
    m_Ok = !m_Files[0].empty() || !m_Files[1].empty();
}

TextRasterizer::~TextRasterizer() {
    // Fonts must be closed before TTF_Quit. Null entries are the failed openings that Font
    // remembers.
    for (auto& [k, f] : m_Fonts)
        if (f) TTF_CloseFont(f);
    m_Fonts.clear();
    if (TTF_WasInit()) TTF_Quit();
}

// The style belongs to the key because it is set on the font object itself. Sharing one object
// between styles would alter the others' metrics and glyphs.
TTF_Font* TextRasterizer::Font(int face, int size, bool bold, bool italic) {
    int style = (bold ? TTF_STYLE_BOLD : 0) | (italic ? TTF_STYLE_ITALIC : 0);
    auto key = std::make_tuple(face, size, style);
    auto it = m_Fonts.find(key);
    if (it != m_Fonts.end()) return it->second;
    TTF_Font* f = m_Files[face].empty() ? nullptr : TTF_OpenFont(m_Files[face].c_str(), size);
    if (f) {
        TTF_SetFontStyle(f, style);
        TTF_SetFontHinting(f, TTF_HINTING_NORMAL);
    }
    // A failed opening is stored as well, so the file is not tried again for each character.
    m_Fonts[key] = f;
    return f;
}

int TextRasterizer::FaceFor(uint32_t cp, int size) {
    TTF_Font* latin = Font(0, size, false, false);
    if (latin && TTF_GlyphIsProvided32(latin, cp)) return 0;
    TTF_Font* cjk = Font(1, size, false, false);
    if (cjk && TTF_GlyphIsProvided32(cjk, cp)) return 1;
    // When neither face has the character, the Latin one is used if it opened.
    return latin ? 0 : 1;
}

// Arrange keeps pointers to the returned entries, so the cache must not move or drop them while
// lines are in use.
const TextRasterizer::Glyph& TextRasterizer::GlyphOf(int face, int size, bool bold, bool italic, uint32_t cp) {
    int style = (bold ? 1 : 0) | (italic ? 2 : 0);
    auto key = std::make_tuple(face, size, style, cp);
    auto it = m_Glyphs.find(key);
    if (it != m_Glyphs.end()) return it->second;
    // Created before rendering, so a glyph that fails is remembered as blank and not retried.
    Glyph& g = m_Glyphs[key];
    TTF_Font* f = Font(face, size, bold, italic);
    if (!f) return g;
    int minx = 0, maxx = 0, miny = 0, maxy = 0;
    TTF_GlyphMetrics32(f, cp, &minx, &maxx, &miny, &maxy, &g.advance);
    // Blanks need only their advance, not a bitmap.
    if (cp == ' ' || cp == '\t') return g;
    SDL_Surface* s = TTF_RenderGlyph32_Blended(f, cp, SDL_Color{255, 255, 255, 255});
    if (!s) return g;
    // A fixed format puts alpha in the top byte, which is the only part kept, so one cached glyph
    // serves every text colour.
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(s);
    if (!argb) return g;
    g.width = argb->w;
    g.height = argb->h;
    g.coverage.resize(static_cast<size_t>(g.width) * g.height);
    SDL_LockSurface(argb);
    for (int y = 0; y < g.height; ++y) {
        // Rows are found by pitch, in bytes, as a surface row may be longer than its pixels.
        auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(argb->pixels) + y * argb->pitch);
        for (int x = 0; x < g.width; ++x) g.coverage[static_cast<size_t>(y) * g.width + x] = row[x] >> 24;
    }
    SDL_UnlockSurface(argb);
    SDL_FreeSurface(argb);
    return g;
}

std::vector<TextRasterizer::PlacedLine> TextRasterizer::Arrange(const std::vector<TextRun>& runs, int wrapWidth,
                                                                int& totalW, int& totalH) {
    totalW = totalH = 0;
    std::vector<PlacedLine> lines(1);
    if (!m_Ok) return {};
    auto newLine = [&] { lines.emplace_back(); };
    // Line breaks and carriage returns are counted although they place no glyph, in step with
    // ParseRichText's count.
    int character = 0;
    for (const TextRun& run : runs) {
        for (size_t i = 0; i < run.text.size(); ++character) {
            uint32_t cp = NextCodepoint(run.text, i);
            if (cp == '\r') continue;
            if (cp == '\n') {
                newLine();
                continue;
            }
            int face = FaceFor(cp, run.size);
            const Glyph& g = GlyphOf(face, run.size, run.bold, run.italic, cp);
            PlacedLine* line = &lines.back();
            // A line takes at least one glyph however narrow the width, and a space may hang over
            // the edge instead of wrapping.
            if (wrapWidth > 0 && !line->glyphs.empty() && line->width + g.advance > wrapWidth && cp != ' ') {
                // Break at the last space when there is one; Chinese text breaks anywhere.
                auto& gs = line->glyphs;
                auto space = std::find_if(gs.rbegin(), gs.rend(), [](const Placed& p) { return p.cp == ' '; });
                std::vector<Placed> carry;
                // Only the overflowing character is tested: from 0x2e80 upwards it starts the next
                // line and nothing is carried. Otherwise, if "ab cd" overflows at "e", "cd" is
                // carried over, the space is dropped and "ab" remains. A word with no space before
                // it is cut where it overflows.
                if (space != gs.rend() && cp < 0x2e80) {
                    auto at = space.base();  // just after the space
                    carry.assign(at, gs.end());
                    gs.erase(at - 1, gs.end());
                }
                // Measured again from the last glyph left, as the old width included the carried
                // ones.
                line->width = gs.empty() ? 0 : gs.back().x + gs.back().glyph->advance;
                newLine();
                // Adding a line may reallocate the vector, which invalidates the old `line` and
                // `gs`. The carried glyphs were copied out for that reason.
                line = &lines.back();
                for (auto& p : carry) {
                    p.x = line->width;
                    line->width += p.glyph->advance;
                    line->glyphs.push_back(p);
                }
            }
            line->glyphs.push_back({&g, &run, face, line->width, cp, character});
            line->width += g.advance;
        }
    }
    int baseSize = runs.empty() ? 14 : runs.front().size;
    for (auto& l : lines) {
        // A blank line has no glyph to measure and takes its height from the first run's size.
        int sizeForEmpty = l.glyphs.empty() ? baseSize : 0;
        auto measure = [&](int size) {
            // Both faces are measured whichever one the glyphs use, so lines of one size are
            // equally high with or without Chinese characters.
            for (int face = 0; face < 2; ++face)
                if (TTF_Font* f = Font(face, size, false, false)) {
                    l.ascent = std::max(l.ascent, TTF_FontAscent(f));
                    l.height = std::max(l.height, TTF_FontLineSkip(f));
                }
        };
        if (sizeForEmpty) measure(sizeForEmpty);
        for (auto& p : l.glyphs) measure(p.run->size);
        // A slanted glyph can be wider than its advance, so the larger of the two counts.
        for (auto& p : l.glyphs) totalW = std::max(totalW, p.x + std::max(p.glyph->advance, p.glyph->width));
        totalH += l.height;
    }
    // Text made only of line breaks has no width and returns no lines, while totalH keeps its
    // height.
    if (totalW <= 0 || totalH <= 0) return {};
    return lines;
}

namespace {
int AlignShift(int horizontalAlign, int totalW, int lineW) {
    return horizontalAlign == 1 ? (totalW - lineW) / 2 : horizontalAlign == 2 ? totalW - lineW : 0;
}
}  // namespace

TextLayout TextRasterizer::Layout(const std::vector<TextRun>& runs, int wrapWidth, int horizontalAlign) {
    TextLayout out;
    auto lines = Arrange(runs, wrapWidth, out.width, out.height);
    int top = 0;
    for (auto& l : lines) {
        int shift = AlignShift(horizontalAlign, out.width, l.width);
        // The current line is appended after its glyphs, so out.lines.size() is its index here.
        for (auto& p : l.glyphs)
            out.glyphs.push_back({p.character, static_cast<int>(out.lines.size()), shift + p.x, p.glyph->advance});
        out.lines.push_back({top, l.height, l.ascent, l.width});
        top += l.height;
    }
    return out;
}

ImageData TextRasterizer::Render(const std::vector<TextRun>& runs, int wrapWidth, int horizontalAlign) {
    int totalW = 0, totalH = 0;
    auto lines = Arrange(runs, wrapWidth, totalW, totalH);
    if (lines.empty()) return {};
    ImageData img(totalW, totalH);
    // Source-over blending onto colour that is not premultiplied. Red at 0.5 over opaque blue
    // gives oa = 1 and 128 in both channels. On an empty pixel the text colour is stored whole and
    // only alpha carries the coverage. Leaving early at sa <= 0 also keeps oa above zero for the
    // division.
    auto blend = [&](int dx, int dy, const Color& c, float sa) {
        if (dx < 0 || dx >= totalW || dy < 0 || dy >= totalH || sa <= 0.0f) return;
        const float rgb[3] = {c.r, c.g, c.b};
        uint8_t* d = img.At(dx, dy);
        float da = d[3] / 255.0f;
        float oa = sa + da * (1.0f - sa);
        for (int k = 0; k < 3; ++k) {
            float v = (std::clamp(rgb[k], 0.0f, 1.0f) * 255.0f * sa + d[k] * da * (1.0f - sa)) / oa;
            d[k] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
        }
        d[3] = static_cast<uint8_t>(std::lround(oa * 255.0f));
    };
    int top = 0;
    for (auto& l : lines) {
        int shift = AlignShift(horizontalAlign, totalW, l.width);
        for (auto& p : l.glyphs) {
            TTF_Font* f = Font(p.face, p.run->size, p.run->bold, p.run->italic);
            if (!f) continue;
            // Puts different fonts on one baseline: with a line ascent of 20 and a font ascent of
            // 16, the glyph starts 4 pixels lower.
            int gy = top + l.ascent - TTF_FontAscent(f);
            const Color& c = p.run->color;
            for (int y = 0; y < p.glyph->height; ++y)
                for (int x = 0; x < p.glyph->width; ++x)
                    blend(shift + p.x + x, gy + y, c,
                          p.glyph->coverage[static_cast<size_t>(y) * p.glyph->width + x] / 255.0f * c.a);
            // Links are underlined just below the baseline, one pixel per 14 of font size.
            if (p.run->link >= 0)
                for (int t = 0, thick = std::max(1, p.run->size / 14); t < thick; ++t)
                    for (int x = 0; x < p.glyph->advance; ++x) blend(shift + p.x + x, top + l.ascent + 1 + t, c, c.a);
        }
        top += l.height;
    }
    return img;
}

}  // namespace Vesk::Engine
