// PhysicListen3D and EditorListView as scripts use them, driven by the player's frames.
#include "../lua/HostFixture.h"
#include "engine/GameObject.h"
#include "engine/Physics.h"
#include "engine/Player.h"
#include "engine/RectTransform.h"
#include "engine/ScrollViews.h"
#include "fx/EditorListView.h"
#include "fx/PhysicListen3D.h"

namespace Vesk::Test {
namespace {

using namespace Engine;

// Runs scripts and a player on the same scene. The player is held by pointer because it is made
// after HostFixture has set itself up.
class WidgetsWorldTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        player = std::make_unique<Player>(scene);
        // Collects what callbacks raise while frames run, so tests can check both that an error
        // was reported and that the rest of the frame went on.
        player->onError = [this](const std::exception& e) { errors.emplace_back(e.what()); };
    }
    void TearDown() override {
        // The host goes down first, so the player still exists while the host cleans up.
        HostFixture::TearDown();
        player.reset();
    }
    // Objects are made without a parent, so the local position is also the world position.
    GameObject* At(const char* name, Vector3 p) {
        auto go = scene.CreateGameObject(name);
        go->transform.localPosition = p;
        return go.get();
    }
    // Reads the script's global table anew on each call, so it shows everything recorded since the
    // script ran and not just the last step.
    std::vector<std::string> Events() {
        return env().DoString("return events", "test").As<std::vector<std::string>>(0);
    }

    std::unique_ptr<Player> player;
    std::vector<std::string> errors;
};

// Moves a wall and a trigger zone into the ball and away again. The contact callback raises after
// recording its entry, and the overlap of the same step must still be delivered.
TEST_F(WidgetsWorldTest, ScriptsHearContactsAndOverlapsAndARaisingCallbackStopsNothing) {
    GameObject* ball = At("Ball", {0, 0, 0});
    ball->AddComponent<SphereCollider>();
    auto* body = ball->AddComponent<Rigidbody>();
    body->velocity = {0, -3, 0};
    ball->AddComponent<PhysicListen3D>()->mRigidBody = body;
    GameObject* wall = At("Wall", {5, 0, 0});
    wall->AddComponent<BoxCollider>()->size = {2, 2, 2};
    GameObject* zone = At("Zone", {-5, 0, 0});
    zone->AddComponent<SphereCollider>()->isTrigger = true;
    env().SetGlobal("ball", ball);
    Run(R"(
        events = {}
        local l = Vesk.PhysicListen3D.Get(ball)
        l.CB_OnContactEnter = function(c)
            local p = c:GetContact(0)
            events[#events + 1] = string.format("enter %s %d %.0f %.0f %s %s", c.gameObject.name, c.contactCount,
                p.normal.x, c.relativeVelocity.y, tostring(#c.contacts == 1 and p.thisCollider ~= nil and
                c.rigidbody == nil), tostring(pcall(c.GetContact, c, 1)))
            error("enter failed")
        end
        l.CB_OnContactExit = function(c)
            events[#events + 1] = "exit " .. c.collider.gameObject.name .. " " .. c.contactCount
        end
        l.CB_OnOverlapEnter = function(other) events[#events + 1] = "overlap " .. other.gameObject.name end
        l.CB_OnOverlapExit = function(other) events[#events + 1] = "overlap-exit " .. other.gameObject.name end
    )");
    EXPECT_FLOAT_EQ(Eval<float>("return Vesk.PhysicListen3D.Get(ball).mRigidBody.mass"), 1);
    player->Step(0.02f);
    // Everything starts 5 units away, so the first step must report nothing.
    EXPECT_TRUE(Events().empty());
    // The wall is 2 wide, so at x 1.4 its near face is at 0.4, inside the ball.
    wall->transform.localPosition = {1.4f, 0, 0};
    zone->transform.localPosition = {-0.8f, 0, 0};
    player->Step(0.02f);
    // The normal of -1 points from the wall to the ball. The ball moves at -3 and the wall stands
    // still, so the relative velocity is 0 - (-3) = 3. The final false is pcall failing, since
    // index 1 is out of range with one contact.
    EXPECT_EQ(Events(), (std::vector<std::string>{"enter Wall 1 -1 3 true false", "overlap Zone"}));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("test:9: enter failed"), std::string::npos) << errors[0];
    // Staying in touch raises no new enter, so the count stays at 2.
    player->Step(0.02f);
    EXPECT_EQ(Events().size(), 2u);
    wall->transform.localPosition = {5, 0, 0};
    zone->transform.localPosition = {-5, 0, 0};
    player->Step(0.02f);
    // An exit has no contact points left, hence the 0 after the wall's name.
    EXPECT_EQ(Events(), (std::vector<std::string>{"enter Wall 1 -1 3 true false", "overlap Zone", "exit Wall 0",
                                                  "overlap-exit Zone"}));
    // Cleared callbacks are skipped.
    Run("Vesk.PhysicListen3D.Get(ball):ClearCallback()");
    // The wall touches the ball again. Still 4 events and 1 error show that the raising callback
    // is gone too.
    wall->transform.localPosition = {1.4f, 0, 0};
    player->Step(0.02f);
    EXPECT_EQ(Events().size(), 4u);
    EXPECT_EQ(errors.size(), 1u);
}

// The views are 250 and 150 high with items of 100. The list needs 3 rows to cover 2.5, and the
// grid needs 2 rows of 2 columns, so far fewer than the 20 items of initCount are made. An empty
// or unknown template name must leave both views empty.
TEST_F(WidgetsWorldTest, EditorListViewFillsItsViewsFromTheTemplateWhenItStarts) {
    tmp.Write("Templates/Row.json", R"({"name": "Row", "components": [{"type": "RectTransform"}]})");
    struct Case {
        const char* what;
        std::string itemName;
        size_t listItems, gridItems;
    } cases[] = {{"with a template", "Row", 3, 4}, {"without a name", "", 0, 0}, {"an unknown template", "None", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto root = scene.CreateGameObject("Views");
        auto listGo = root->CreateChild("List");
        listGo->AddComponent<RectTransform>()->sizeDelta = {200, 250};
        auto* list = listGo->AddComponent<RecyclingListView>();
        list->itemSize = {200, 100};
        auto gridGo = root->CreateChild("Grid");
        gridGo->AddComponent<RectTransform>()->sizeDelta = {200, 150};
        auto* grid = gridGo->AddComponent<RecyclingGridView>();
        grid->columnCount = 2;
        grid->itemSize = {100, 100};
        env().SetGlobal("root", root.get());
        env().SetGlobal("name", c.itemName);
        // Set up from a script, as a scene's own code would.
        Run(R"(
            local e = Vesk.EditorListView.Add(root)
            e.listView = Vesk.Engine.RecyclingListView.Get(root:Find("List"))
            e.gridView = Vesk.Engine.RecyclingGridView.Get(root:Find("Grid"))
            e.itemName = name
            e.initCount = 20
        )");
        // The fields are set before this first step, in which the component starts and fills the
        // views.
        player->Step(0.02f);
        EXPECT_EQ(list->ShownIndices().size(), c.listItems);
        EXPECT_EQ(grid->ShownIndices().size(), c.gridItems);
        if (c.listItems > 0) {
            EXPECT_EQ(list->ItemAt(0)->name, "Row");
            EXPECT_EQ(Eval<std::string>("return Vesk.Engine.RecyclingListView.Get(root:Find('List')):ItemAt(2).name"),
                      "Row");
        }
        auto* e = root->GetComponent<EditorListView>();
        // A negative index must give null in every case, also when the template exists.
        EXPECT_EQ(e->OnGetItemByIndex(*list, -1), nullptr);
        // Removes this case's views so that they do not take part in the next case's step.
        root->DestroyNow();
    }
}

// Init shows rows 0 to 2 in a height of 250. Scrolling to 200 needs rows 2 to 4, so 3 and 4 are
// asked for and row 2 is kept. Row 4 raises, so it is missing from the shown ones while row 3
// stays.
TEST_F(WidgetsWorldTest, AScriptDrivesAViewThroughItsItemRequest) {
    auto go = scene.CreateGameObject("List");
    go->AddComponent<RectTransform>()->sizeDelta = {200, 250};
    go->AddComponent<RecyclingListView>()->itemSize = {200, 100};
    env().SetGlobal("view", go.get());
    Run(R"(
        asked = {}
        local v = Vesk.Engine.RecyclingListView.Get(view)
        v:Init(100, function(self, index)
            asked[#asked + 1] = index
            if index == 4 then error("no row 4") end
            return self:NewItem("DialogForm")
        end)
        v:ScrollTo(200)
        shown = v:ShownIndices()
    )");
    EXPECT_EQ(Eval<std::vector<int>>("return asked"), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(Eval<std::vector<int>>("return shown"), (std::vector<int>{2, 3}));
    // Rows 0 and 1 are recycled before new rows are requested: row 3 reuses one of them, and row 4
    // fails before taking the other.
    EXPECT_EQ(Eval<int>("return Vesk.Engine.RecyclingListView.Get(view).RecycledCount"), 1);
    // No frame is stepped in this test, so the error was reported during the scroll itself.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("no row 4"), std::string::npos);
}

}  // namespace
}  // namespace Vesk::Test
