#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/ImageData.h"
#include "engine/Math.h"

typedef struct _TTF_Font TTF_Font;

namespace Vesk::Engine {

// One run of a label with a single style.
struct TextRun {
    std::string text;  // UTF-8
    Color color;
    int size = 14;
    bool bold = false;
    bool italic = false;
    int link = -1;  // index of the link this run belongs to, -1 outside links
};

// A link of rich text: <link="id">shown text</link>. Characters count the code points of the
// shown text (tags removed, line breaks included).
struct RichTextLink {
    std::string id;
    std::string text;  // the shown text, tags removed
    int firstCharacter = 0;
    int characterCount = 0;
};

// Splits a label into runs: with `rich`, <b>, <i>, <color=#rrggbb[aa]|name> and <size=N> (and
// their closing tags) set the style; anything else, unknown tags included, is text.
std::vector<TextRun> ParseRichText(std::string_view text, Color baseColor, int baseSize, bool rich);
// The same, also reading <link="id">…</link> (the id quoted with " or ', or bare) into `links`.
// A link tag without its closing tag, a link inside a link or a stray </link> stays text.
std::vector<TextRun> ParseRichText(std::string_view text, Color baseColor, int baseSize, bool rich,
                                   std::vector<RichTextLink>* links);

// Where a label's glyphs sit: pixels from the label image's top-left corner, y down. Glyphs
// are in reading order; line breaks and the spaces a wrap consumed have none.
struct TextLayout {
    struct Glyph {
        int character = 0;  // index of its code point in the shown text
        int line = 0;
        int x = 0;  // left edge, alignment shift included
        int advance = 0;
    };
    struct Line {
        int top = 0, height = 0, ascent = 0, width = 0;
    };
    std::vector<Glyph> glyphs;
    std::vector<Line> lines;
    int width = 0, height = 0;  // of the label image
};

// Where a label image of `width` x `height` sits in `rect` (y up) for a text anchor split in
// its horizontal (0 left, 1 centre, 2 right) and vertical (0 upper, 1 middle, 2 lower) part;
// whole units keep glyphs crisp on screen canvases.
Rect PlaceLabel(const Rect& rect, int horizontal, int vertical, float width, float height);

// Lays out and rasterises labels with SDL_ttf: DejaVu Sans for Latin scripts, WenQuanYi Micro
// Hei for what DejaVu lacks (Chinese), chosen glyph by glyph. Glyphs are cached per font,
// size and style; a label comes out as one RGBA image (straight alpha).
class TextRasterizer {
public:
    TextRasterizer();
    ~TextRasterizer();
    TextRasterizer(const TextRasterizer&) = delete;
    TextRasterizer& operator=(const TextRasterizer&) = delete;

    // False when no font could be opened (then labels come out empty); `error` says why.
    bool ok() const { return m_Ok; }
    const std::string& error() const { return m_Error; }

    // The label's lines, each aligned inside the widest (0 left, 1 centre, 2 right), broken at
    // `wrapWidth` pixels when it is above 0 (at the last space, or anywhere in Chinese text).
    ImageData Render(const std::vector<TextRun>& runs, int wrapWidth, int horizontalAlign);
    // The layout Render draws, without drawing (needs fonts, not a window). Runs of links are
    // underlined when drawn.
    TextLayout Layout(const std::vector<TextRun>& runs, int wrapWidth, int horizontalAlign);

    // Font files, from the Debian packages fonts-dejavu-core and fonts-wqy-microhei.
    static constexpr const char* kLatinFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    static constexpr const char* kChineseFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

private:
    struct Glyph {
        int width = 0, height = 0, advance = 0;
        std::vector<uint8_t> coverage;  // width * height alpha values
    };
    TTF_Font* Font(int face, int size, bool bold, bool italic);
    int FaceFor(uint32_t codepoint, int size);
    const Glyph& GlyphOf(int face, int size, bool bold, bool italic, uint32_t codepoint);
    struct Placed {
        const Glyph* glyph;
        const TextRun* run;
        int face;
        int x;
        uint32_t cp;
        int character;
    };
    struct PlacedLine {
        std::vector<Placed> glyphs;
        int width = 0;
        int ascent = 0, height = 0;
    };
    // Lines with their glyphs and the label's size; no lines when nothing shows.
    std::vector<PlacedLine> Arrange(const std::vector<TextRun>& runs, int wrapWidth, int& totalW, int& totalH);

    bool m_Ok = false;
    std::string m_Error;
    std::string m_Files[2];
    std::map<std::tuple<int, int, int>, TTF_Font*> m_Fonts;  // face, size, style
    std::map<std::tuple<int, int, int, uint32_t>, Glyph> m_Glyphs;
};

}  // namespace Vesk::Engine
