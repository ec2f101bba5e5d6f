// Rich text with links: the markup, where the links are laid out, and the link under a point.
#include <gtest/gtest.h>

#include "engine/Camera.h"
#include "engine/GameObject.h"
#include "engine/RectTransform.h"
#include "engine/RenderText.h"
#include "engine/Scene.h"
#include "engine/Screen.h"
#include "engine/TextPro.h"
#include "engine/UI.h"

namespace Vesk::Engine {
namespace {

// Joins the runs back into the text a reader would see, so that a case need not depend on how the
// parser splits it.
std::string Shown(const std::vector<TextRun>& runs) {
    std::string s;
    for (auto& r : runs) s += r.text;
    return s;
}

// One row: the markup, the text left once recognised tags are removed, and the links expected in
// order of appearance.
struct ParseCase {
    const char* name;
    std::string markup;
    std::string shown;
    std::vector<RichTextLink> links;
};

// Link positions count characters of the shown text, not of the markup: "See " is four characters,
// so "the shop" starts at 4 and is 8 long. A line break counts as one character, and a Chinese
// character also counts as one, however many bytes it takes. In the nested case the inner opening
// tag is plain text of 10 characters, which with "a" and "b" gives 12. The first closing tag ends
// the outer link, so the second is left over as text.
TEST(RichTextLinks, MarkupIsReadAsATable) {
    const std::vector<ParseCase> cases = {
        {"one link", R"(See <link="shop">the shop</link>!)", "See the shop!", {{"shop", "the shop", 4, 8}}},
        {"two links, quoted and bare ids",
         "<link=a>A</link> and <link='b'>B b</link>",
         "A and B b",
         {{"a", "A", 0, 1}, {"b", "B b", 6, 3}}},
        {"across a line break", "x <link=\"m\">one\ntwo</link>", "x one\ntwo", {{"m", "one\ntwo", 2, 7}}},
        {"styles inside a link",
         "<link=\"s\"><b>bold</b> <color=red>x</color></link>",
         "bold x",
         {{"s", "bold x", 0, 6}}},
        {"characters are code points", "中文<link=\"zh\">链接</link>", "中文链接", {{"zh", "链接", 2, 2}}},
        {"a link inside a link is text",
         R"(<link="o">a<link="i">b</link>c</link>)",
         R"(a<link="i">bc</link>)",
         {{"o", R"(a<link="i">b)", 0, 12}}},
        {"a link that never closes is text", R"(<link="x">never closed)", R"(<link="x">never closed)", {}},
        {"a stray closing tag is text", "a</link>", "a</link>", {}},
        {"a broken id is text", R"(<link="x>y</link>)", R"(<link="x>y</link>)", {}},
        {"an empty id", R"(<link="">e</link>)", "e", {{"", "e", 0, 1}}},
        {"no links", "<b>plain</b> text", "plain text", {}},
        {"empty", "", "", {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RichTextLink> links;
        auto runs = ParseRichText(c.markup, Color::Black(), 14, true, &links);
        EXPECT_EQ(Shown(runs), c.shown);
        // Fatal, because the loop below indexes both lists with the same i.
        ASSERT_EQ(links.size(), c.links.size());
        for (size_t i = 0; i < links.size(); ++i) {
            EXPECT_EQ(links[i].id, c.links[i].id);
            EXPECT_EQ(links[i].text, c.links[i].text);
            EXPECT_EQ(links[i].firstCharacter, c.links[i].firstCharacter);
            EXPECT_EQ(links[i].characterCount, c.links[i].characterCount);
        }
        // Runs of a link carry its index; the rest none.
        for (auto& r : runs) EXPECT_LT(r.link, static_cast<int>(links.size()));
    }
}

// Link tags are recognised only when rich text is on and a list is passed to receive the links.
// Without the list, bold is still applied but the link tags stay visible; with rich text off, the
// whole markup is shown as written and the list stays empty.
TEST(RichTextLinks, PlainLabelsAndPlainTextKeepLinkTagsAsText) {
    const std::string markup = R"(<b>a</b> <link="x">b</link>)";
    EXPECT_EQ(Shown(ParseRichText(markup, Color::Black(), 14, true)), R"(a <link="x">b</link>)");
    std::vector<RichTextLink> links;
    EXPECT_EQ(Shown(ParseRichText(markup, Color::Black(), 14, false, &links)), markup);
    EXPECT_TRUE(links.empty());
}

// The layout is the one drawn: a link's underline is painted exactly under its glyphs.
TEST(RichTextLinks, TheLayoutIsWhatTheRasterizerDraws) {
    TextRasterizer fonts;
    ASSERT_TRUE(fonts.ok()) << fonts.error();
    std::vector<RichTextLink> links;
    auto runs = ParseRichText(R"(Go <link="n">north</link> now)", Color::White(), 20, true, &links);
    // Layout and Render get the same runs and the same limits; otherwise their pixels could not be
    // compared.
    const TextLayout layout = fonts.Layout(runs, 0, 0);
    const ImageData image = fonts.Render(runs, 0, 0);
    ASSERT_EQ(layout.width, image.width);
    ASSERT_EQ(layout.height, image.height);
    ASSERT_EQ(layout.lines.size(), 1u);
    // Starts as an inverted range, so that if no glyph of the link is found the check after the
    // loop fails. The link is "north", characters 3 to 7 of "Go north now".
    int x0 = image.width, x1 = 0;
    for (auto& g : layout.glyphs)
        if (g.character >= 3 && g.character < 8) x0 = std::min(x0, g.x), x1 = std::max(x1, g.x + g.advance);
    ASSERT_LT(x0, x1);
    const int row = layout.lines[0].ascent + 1;  // no descenders in this text: only the underline is there
    for (int x = 0; x < image.width; ++x) {
        SCOPED_TRACE(x);
        // The fourth channel must be non-zero from x0 up to, but not including, x1, and zero
        // elsewhere in the row. This catches an underline that is shifted, too long or broken by
        // gaps.
        EXPECT_EQ(image.At(x, row)[3] > 0, x >= x0 && x < x1);
    }
}

// A 400x120 label, its pivot at the centre of a 1280x720 screen.
class TextProTest : public ::testing::Test {
protected:
    // The screen size is global state, so it is set anew before each test of this fixture.
    void SetUp() override {
        Screen::width = 1280;
        Screen::height = 720;
    }
    // Puts back a fixed 1920x1080, not whatever size was there before SetUp. Tests that run later
    // see this size.
    void TearDown() override {
        Screen::width = 1920;
        Screen::height = 1080;
    }
    // Returns a borrowed pointer that is used after the local handle is gone, so the object has to
    // be kept alive by the scene or its parent. Position is left to the caller.
    TextPro* MakeLabel(GameObject& parent, const std::string& markup) {
        auto go = scene.CreateGameObject("Label");
        go->transform.SetParent(&parent.transform);
        auto* rt = go->AddComponent<RectTransform>();
        rt->sizeDelta = {400, 120};
        auto* t = go->AddComponent<TextPro>();
        t->text = markup;
        t->fontSize = 24;
        return t;
    }
    // The y axis points up in the label's space: r.y is the bottom edge and r.y + r.height the
    // top.
    static Vector2 Centre(const Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }
    Scene scene;
};

// Rectangles are in the label's own space with the pivot as origin, so a label of 400x120 spans
// -200 to 200 across and -60 to 60 upwards. The expected numbers below are these edges.
TEST_F(TextProTest, LinksGetOneRectanglePerLineInsideTheLabel) {
    auto canvas = scene.CreateGameObject("Canvas");
    canvas->AddComponent<Canvas>();
    TextPro* text = MakeLabel(*canvas,
                              "Go <link=\"a\">north</link> or\n<link=\"b\">far south</link> <link=c>away "
                              "and further than the label is wide</link>");
    // Used only until the text changes further down; after that the links are asked for again.
    const auto& links = text->links();
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].id, "a");
    EXPECT_EQ(links[0].text, "north");
    ASSERT_EQ(links[0].rects.size(), 1u);
    ASSERT_EQ(links[1].rects.size(), 1u);
    ASSERT_EQ(links[2].rects.size(), 2u) << "the last link wraps at the label's width";
    const Rect a = links[0].rects[0], b = links[1].rects[0];
    EXPECT_GT(a.x, -200.0f) << "'Go ' comes first";
    EXPECT_FLOAT_EQ(a.y + a.height, 60.0f) << "the first line starts at the top (upper left)";
    EXPECT_FLOAT_EQ(b.y + b.height, a.y) << "the second line is right below";
    EXPECT_FLOAT_EQ(b.x, -200.0f);
    // The wrapped part lies on a lower line, and so has the smaller y.
    EXPECT_LT(links[2].rects[1].y, links[2].rects[0].y);
    // The half unit above 200 is a tolerance at the right edge.
    for (auto& l : links)
        for (auto& r : l.rects) EXPECT_LE(r.x + r.width, 200.5f);

    // A change of text or layout is seen at once.
    text->text = "<link=\"z\">z</link>";
    // No update or frame runs between the assignment and this call, so links() itself has to
    // notice that the text, and below the alignment, has changed.
    ASSERT_EQ(text->links().size(), 1u);
    text->alignment = TextAnchor::LowerRight;
    const Rect z = text->links()[0].rects[0];
    // Lower right puts the line's bottom on the label's lower edge. The right edge is only
    // required to be within 5 units of 200, since the exact glyph width depends on the font.
    EXPECT_FLOAT_EQ(z.y, -60.0f);
    EXPECT_LE(z.x + z.width, 200.0f);
    EXPECT_GT(z.x + z.width, 195.0f);
}

// Points at each link's centre, between them and off the label, seen as the event system sees
// UI rectangles: over the screen, through an orthographic UI camera that maps the canvas to
// screen pixels, and through a perspective camera looking at a world-space canvas.
TEST_F(TextProTest, FindIntersectingLinkThroughACamera) {
    const std::string markup = "<link=\"first\">one</link> and <link=\"second\">two</link>";
    auto overlayCanvas = scene.CreateGameObject("OverlayCanvas");
    overlayCanvas->AddComponent<Canvas>();
    TextPro* overOverlay = MakeLabel(*overlayCanvas, markup);
    // An overlay canvas needs no camera; its positions are screen pixels already.
    overOverlay->gameObject()->transform.SetPosition({300, 200, 0});

    auto camObject = scene.CreateGameObject("UICamera");
    auto* uiCamera = camObject->AddComponent<Camera>();
    uiCamera->orthographic = true;
    // The orthographic size is half the visible height: 360 covers the 720 pixels. With the camera
    // at (640, 360) the view runs from 0 to 1280 and from 0 to 720, so one world unit is one
    // pixel.
    uiCamera->orthographicSize = 360;
    camObject->transform.SetPosition({640, 360, -100});
    auto screenCanvas = scene.CreateGameObject("ScreenCanvas");
    auto* sc = screenCanvas->AddComponent<Canvas>();
    sc->renderMode = RenderMode::ScreenSpaceCamera;
    sc->worldCamera = uiCamera;
    TextPro* onScreen = MakeLabel(*screenCanvas, markup);
    onScreen->gameObject()->transform.SetPosition({640, 360, 0});

    auto eye = scene.CreateGameObject("Eye");
    auto* perspective = eye->AddComponent<Camera>();
    eye->transform.SetPosition({0, 0, -10});
    auto worldCanvas = scene.CreateGameObject("WorldCanvas");
    auto* wc = worldCanvas->AddComponent<Canvas>();
    wc->renderMode = RenderMode::WorldSpace;
    wc->worldCamera = perspective;
    worldCanvas->AddComponent<RectTransform>()->sizeDelta = {400, 120};
    // Scales the 400x120 canvas down to 4 by 1.2 world units, a size that suits a camera 10 units
    // away.
    worldCanvas->transform.localScale = {0.01f, 0.01f, 0.01f};
    // Set off the camera's axis, so a conversion that ignored the canvas position would miss the
    // links.
    worldCanvas->transform.SetPosition({1, 0.5f, 0});
    TextPro* inWorld = MakeLabel(*worldCanvas, markup);

    // The camera is null for the overlay canvas; the other two pass the camera their canvas is
    // drawn with.
    struct Setup {
        const char* name;
        TextPro* text;
        Camera* camera;
    };
    for (const Setup& s : {Setup{"overlay canvas", overOverlay, nullptr}, Setup{"camera canvas", onScreen, uiCamera},
                           Setup{"world canvas", inWorld, perspective}}) {
        SCOPED_TRACE(s.name);
        const auto& links = s.text->links();
        ASSERT_EQ(links.size(), 2u);
        // Where the renderer draws the label's point: screen canvases flat in pixels, the world
        // canvas through the camera.
        auto toScreen = [&](Vector2 local) {
            // Starts as NAN, which fails every ordered comparison, so a point that was never
            // written cannot land inside a link by chance.
            Vector2 screen{NAN, NAN};
            EXPECT_TRUE(UILayout::LocalToScreen(*s.text->gameObject(), local, s.camera, screen));
            return screen;
        };
        const Rect one = links[0].rects.at(0), two = links[1].rects.at(0);
        // The expected value is the link's index in links(), or -1 where there is none.
        struct Probe {
            const char* name;
            Vector2 local;
            int expected;
        };
        // The gap is probed halfway between the first link's right edge and the second's left
        // edge. With y up, one.y - 5 is just under the line, and x = 300 lies outside the label's
        // half width of 200.
        const std::vector<Probe> probes = {
            {"centre of the first link", Centre(one), 0},
            {"inside the first link's corner", {one.x + 1, one.y + 1}, 0},
            {"centre of the second link", Centre(two), 1},
            {"between the links", {(one.x + one.width + two.x) / 2, Centre(one).y}, -1},
            {"below the line", {Centre(one).x, one.y - 5}, -1},
            {"off the label", {300, 0}, -1},
        };
        for (auto& p : probes) {
            SCOPED_TRACE(p.name);
            // The point makes a round trip: LocalToScreen takes it to the screen, and the lookup
            // has to bring it back through the same camera to the same place.
            EXPECT_EQ(s.text->FindIntersectingLink(toScreen(p.local), s.camera), p.expected);
        }
    }
}

// The object is made by hand because MakeLabel would add a RectTransform. The markup is still
// parsed into a link, but a lookup finds nothing and does not fail.
TEST_F(TextProTest, WithoutARectangleNothingIsFound) {
    auto go = scene.CreateGameObject("Bare");
    auto* text = go->AddComponent<TextPro>();
    text->text = "<link=\"x\">x</link>";
    ASSERT_EQ(text->links().size(), 1u);
    EXPECT_EQ(text->FindIntersectingLink({0, 0}, nullptr), -1);
}

}  // namespace
}  // namespace Vesk::Engine
