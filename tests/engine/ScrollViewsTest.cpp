// Recycling list and grid views: which items exist for a scroll position, where they sit, and
// what happens to the ones that leave.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "engine/EventSystem.h"
#include "engine/Input.h"
#include "engine/Player.h"
#include "engine/RectTransform.h"
#include "engine/Scene.h"
#include "engine/ScrollViews.h"
#include "engine/Template.h"
#include "engine/Time.h"
#include "engine/UI.h"
#include "support/Sandbox.h"

using namespace Vesk::Engine;

namespace {

// Each test builds a view through View and usually passes Counting as the item request, so
// requested shows which indices the view asked for and in what order.
class ScrollViews : public ::testing::Test {
protected:
    // The loader is static and may capture locals of the finished test, so it is replaced by an
    // empty one, which brings back the default. Clearing the scene here drops the views while
    // requested, which their requests write to, still exists.
    void TearDown() override {
        ItemTemplates::SetLoader({});
        scene.Clear();
    }
    // A view on a viewport of `size`.
    template <class V>
    V* View(Vector2 size) {
        auto go = scene.CreateGameObject("View");
        go->AddComponent<RectTransform>()->sizeDelta = size;
        return go->template AddComponent<V>();
    }
    // An item request that makes a plain object per call and counts the calls.
    RecyclingScrollView::ItemRequest Counting() {
        // These items come from CreateChild and not from NewItem, so the view cannot recycle them.
        // The request captures the fixture and must not outlive it.
        return [this](RecyclingScrollView& view, int index) {
            requested.push_back(index);
            return view.content()->CreateChild("Item" + std::to_string(index)).get();
        };
    }

    Vesk::Test::Sandbox tmp;
    Scene scene;
    // Indices in the order of the requests, repeats included.
    std::vector<int> requested;
};

// Both ends are included: Range(0, 2) is 0, 1, 2. It is empty when last is below first.
std::vector<int> Range(int first, int last) {
    std::vector<int> out;
    for (int i = first; i <= last; ++i) out.push_back(i);
    return out;
}

TEST_F(ScrollViews, OnlyTheItemsInViewExist) {
    struct Case {
        const char* what;
        bool grid, horizontal;
        Vector2 viewport, item, spacing;
        // Columns matter to the grid cases alone; the list cases do not read them.
        int columns, count;
        float offset;
        std::vector<int> shown;
        // The offset after clamping, which differs from the requested one in the cases past either
        // end and where everything fits.
        float scrolledTo;
    } cases[] = {
        // Stride 110: lines at 0, 110, 220, ...; the viewport is 250 long.
        {"list at the start", false, false, {200, 250}, {200, 100}, {0, 10}, 1, 100, 0, Range(0, 2), 0},
        {"an item ending at the edge is out",
         false,
         false,
         {200, 250},
         {200, 100},
         {0, 10},
         1,
         100,
         100,
         Range(1, 3),
         100},
        {"in a gap", false, false, {200, 250}, {200, 100}, {0, 10}, 1, 100, 105, Range(1, 3), 105},
        {"past the end: clamped", false, false, {200, 250}, {200, 100}, {0, 10}, 1, 100, 1e9f, Range(97, 99), 10740},
        {"before the start: clamped", false, false, {200, 250}, {200, 100}, {0, 10}, 1, 100, -50, Range(0, 2), 0},
        {"fewer items than fit", false, false, {200, 250}, {200, 100}, {0, 10}, 1, 2, 30, Range(0, 1), 0},
        {"no items", false, false, {200, 250}, {200, 100}, {0, 10}, 1, 0, 0, {}, 0},
        {"no viewport", false, false, {200, 0}, {200, 100}, {0, 10}, 1, 100, 0, {}, 0},
        {"horizontal list", false, true, {250, 100}, {100, 100}, {0, 0}, 1, 10, 150, Range(1, 3), 150},
        {"grid at the start", true, false, {300, 250}, {100, 100}, {0, 0}, 3, 10, 0, Range(0, 8), 0},
        {"grid's last row is short", true, false, {300, 250}, {100, 100}, {0, 0}, 3, 10, 100, Range(3, 9), 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's view and items before the log is emptied, so each case
        // starts from nothing.
        scene.Clear();
        requested.clear();
        RecyclingScrollView* view = nullptr;
        if (c.grid) {
            auto* g = View<RecyclingGridView>(c.viewport);
            g->columnCount = c.columns;
            view = g;
        } else {
            auto* l = View<RecyclingListView>(c.viewport);
            l->horizontal = c.horizontal;
            view = l;
        }
        // The layout values are set before Init, because Init already creates the items in view.
        view->itemSize = c.item;
        view->spacing = c.spacing;
        view->Init(c.count, Counting());
        view->ScrollTo(c.offset);
        EXPECT_EQ(view->ShownIndices(), c.shown);
        EXPECT_FLOAT_EQ(view->scrollOffset(), c.scrolledTo);
    }
}

TEST_F(ScrollViews, ItemsSitInTheirCellsAndTheContentMovesWithTheScroll) {
    auto* grid = View<RecyclingGridView>({300, 250});
    grid->columnCount = 3;
    grid->itemSize = {100, 80};
    grid->spacing = {10, 20};
    // Each cell gets a RectTransform, which the checks below use to read the position and size the
    // grid gave it.
    grid->Init(30, [](RecyclingScrollView& v, int) {
        auto go = v.content()->CreateChild("Cell");
        go->AddComponent<RectTransform>();
        return go.get();
    });
    grid->ScrollTo(100);
    auto* item = grid->ItemAt(4)->GetComponent<RectTransform>();  // lane 1, line 1
    EXPECT_EQ(item->anchoredPosition, (Vector2{110, -100}));
    EXPECT_EQ(item->sizeDelta, (Vector2{100, 80}));
    auto* content = grid->content()->GetComponent<RectTransform>();
    // The content moves up by the scroll offset while the cells keep their places within it.
    EXPECT_EQ(content->anchoredPosition, (Vector2{0, 100}));
    EXPECT_EQ(content->sizeDelta, (Vector2{330, 980}));  // 10 lines of 100, less the last gap
    EXPECT_EQ(grid->ItemAt(4)->parent(), grid->content());
}

TEST_F(ScrollViews, ScrollingKeepsWhatStaysAndAsksOnlyForWhatComesIntoView) {
    auto* list = View<RecyclingListView>({200, 250});
    list->itemSize = {200, 100};
    list->Init(50, Counting());
    GameObject* second = list->ItemAt(1);
    EXPECT_EQ(requested, Range(0, 2));
    // The window moves from items 0 to 2 to items 1 to 3, so one new item is requested and the
    // others keep their objects.
    list->ScrollTo(100);
    EXPECT_EQ(requested, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(list->ItemAt(1), second);
    // An item the request made itself cannot be asked for again: it goes.
    scene.FlushDestroyed();
    EXPECT_EQ(list->RecycledCount(), 0u);
    EXPECT_EQ(list->content()->children().size(), 3u);
    list->ScrollBy(-100);
    EXPECT_EQ(requested.back(), 0);
    // Shrinking the count drops item 2 without any request. The refresh after it asks again for
    // both remaining items, even though they were already shown.
    list->SetItemCount(2);
    EXPECT_EQ(list->ShownIndices(), Range(0, 1));
    list->RefreshAllShownItems();
    EXPECT_EQ(requested, (std::vector<int>{0, 1, 2, 3, 0, 0, 1}));
}

// Scrolling follows the content, not the pointer's sign: a vertical list adds delta.y, a
// horizontal one subtracts delta.x. The movement across the scroll axis is ignored, and a drag
// before the start is clamped to 0.
TEST_F(ScrollViews, APointerDragScrollsTheContentWithThePointer) {
    struct Case {
        const char* what;
        bool horizontal, dragScrolls;
        Vector2 delta;
        float offset;
    } cases[] = {
        {"up scrolls on", false, true, {30, 120}, 120},
        {"down at the start stays", false, true, {0, -50}, 0},
        {"left scrolls a horizontal list on", true, true, {-80, 40}, 80},
        {"drag off", false, false, {0, 120}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene.Clear();
        auto* list = View<RecyclingListView>({250, 250});
        list->horizontal = c.horizontal;
        list->dragScrolls = c.dragScrolls;
        list->Init(20, Counting());
        PointerEventData drag;
        drag.delta = c.delta;
        list->OnDrag(drag);
        EXPECT_FLOAT_EQ(list->scrollOffset(), c.offset);
    }
}

TEST_F(ScrollViews, AFingerDraggingOverTheViewportScrollsIt) {
    // An overlay canvas with the list's viewport (an image, so it takes pointer input) centred
    // at (200, 200); the rows are no raycast targets, so the drag goes up to the view.
    Time::Reset();
    // Input and Time are static, so leftovers from an earlier test could otherwise end up in this
    // drag. Input is reset once more at the end for the tests that follow.
    Input::Reset();
    auto canvas = scene.CreateGameObject("Canvas");
    canvas->AddComponent<Canvas>();
    canvas->AddComponent<GraphicRaycaster>();
    auto viewport = canvas->CreateChild("List");
    viewport->transform.SetPosition({200, 200, 0});
    auto* rect = viewport->AddComponent<RectTransform>();
    rect->sizeDelta = {200, 250};
    rect->anchorMin = rect->anchorMax = {0, 0};  // drawn around (200, 200) in pixels
    viewport->AddComponent<Image>();
    auto* list = viewport->AddComponent<RecyclingListView>();
    list->itemSize = {200, 100};
    scene.CreateGameObject("EventSystem")->AddComponent<EventSystem>();
    Player player(scene);
    list->Init(20, Counting());
    const PointerSample frames[] = {{PointerPhase::Press, 0, {200, 200}},
                                    {PointerPhase::Move, 0, {200, 230}},
                                    {PointerPhase::Move, 0, {205, 290}},
                                    {PointerPhase::Release, 0, {205, 290}}};
    // One sample per frame, so the event system sees press, moves and release as separate steps.
    for (const PointerSample& s : frames) {
        Input::Inject(s);
        player.Step(1.0f / 60.0f);
    }
    // The moves add 30 and 60, and the release at the same point adds nothing. The 5 pixels
    // sideways do not count. The window is then 90 to 340, so item 0 still shows its last 10 and
    // item 3 has come in.
    EXPECT_FLOAT_EQ(list->scrollOffset(), 90);
    EXPECT_EQ(list->ShownIndices(), Range(0, 3));
    Input::Reset();
}

TEST_F(ScrollViews, ItemsFromATemplateAreRecycledAndReused) {
    auto row = Template::Parse(R"({"name": "Row", "components": [{"type": "RectTransform"}]})", "row");
    std::vector<std::string> loaded;
    // Logs each load and knows one name, so the size of loaded tells new copies from reused ones.
    ItemTemplates::SetLoader([&](const std::string& name) -> std::shared_ptr<const Template> {
        loaded.push_back(name);
        return name == "Row" ? row : nullptr;
    });
    auto* list = View<RecyclingListView>({200, 250});
    list->itemSize = {200, 100};
    list->Init(50, [](RecyclingScrollView& v, int) { return v.NewItem("Row"); });
    GameObject* first = list->ItemAt(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, "Row");
    // Row 0 must be put back before row 3 is requested; otherwise NewItem would find nothing to
    // reuse and load a fourth template.
    list->ScrollTo(100);
    EXPECT_EQ(list->ItemAt(3), first);  // the row that left came back as the new one
    EXPECT_TRUE(first->activeSelf());
    EXPECT_EQ(loaded.size(), 3u);  // a template per new copy, none for the reused one
    // No old row stays in view, yet all three are reused, which leaves none waiting and no extra
    // children.
    list->ScrollTo(1000);
    EXPECT_EQ(list->ShownIndices(), Range(10, 12));
    EXPECT_EQ(list->RecycledCount(), 0u);
    EXPECT_EQ(list->content()->children().size(), 3u);
    // With one item left the list scrolls back to the start and shows item 0, so one of the three
    // rows is used and two wait.
    list->SetItemCount(1);
    EXPECT_EQ(list->RecycledCount(), 2u);
    EXPECT_EQ(list->NewItem("Missing"), nullptr);
}

// "Cell" is the plain case, and "Broken" is valid JSON that is still refused as a template.
// "Outside.json" really exists one level above Templates, so its null result comes from the path
// and not from a missing file. "DialogForm" must be found although this test does not write it.
TEST_F(ScrollViews, TheDefaultLoaderReadsTheProductsTemplatesAndRefusesPathsOutOfIt) {
    tmp.Write("Templates/Cell.json", R"({"name": "Cell"})");
    tmp.Write("Templates/Broken.json", R"({"name": ""})");
    tmp.Write("Outside.json", R"({"name": "Outside"})");
    struct Case {
        const char* name;
        bool found;
    } cases[] = {{"Cell", true},         {"Broken", false}, {"Nothing", false},  {"../Outside", false},
                 {"/etc/passwd", false}, {"", false},       {"DialogForm", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ItemTemplates::Load(c.name) != nullptr, c.found);
    }
}

// The request for item 0 scrolls the view while the view is still filling itself. The running
// refresh gives up after that item, so 1 and 2 are not requested, and a new one then serves the
// window at 1000.
TEST_F(ScrollViews, ARequestThatScrollsIsServedAfterTheCurrentRefresh) {
    auto* list = View<RecyclingListView>({200, 250});
    list->itemSize = {200, 100};
    bool scrolled = false;
    list->Init(50, [&](RecyclingScrollView& v, int index) {
        requested.push_back(index);
        // Scrolls on the first call alone, so the follow-up refresh does not trigger yet another
        // one.
        if (!scrolled) {
            scrolled = true;
            v.ScrollTo(1000);
        }
        return v.content()->CreateChild("Item").get();
    });
    EXPECT_EQ(list->ShownIndices(), Range(10, 12));
    EXPECT_EQ(requested, (std::vector<int>{0, 10, 11, 12}));
}

}  // namespace
