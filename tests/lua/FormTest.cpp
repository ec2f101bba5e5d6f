/*
 * Runs Lua-scripted UI forms through their life: binding to a UIClass table, lifecycle callbacks,
 * canvas depth, fades, control lookup, hot reload and failed opens. A test usually writes a form
 * asset with Form, loads its Lua class with LoadClass, opens it with Open and steps the game with
 * Frames. Lua callbacks report through Record, and the tests compare what Calls returns, the log
 * lines and the state of the engine components. Opening is asynchronous, so an open made directly
 * on the UI manager needs frames before its result can be checked, and ClearCalls separates the
 * callbacks of one step from those of the step before.
 */
#include "UIFixture.h"
#include "lua/UIExtension.h"

namespace Vesk::Test {
namespace {

using FormTest = UIFixture;

// A Lua class that records every callback as "Name:Callback[:arg...]".
std::string RecordingClass(const std::string& name, bool withNew) {
    // The result is Lua source text, not a loaded class. The local C names the same table as
    // UIClass.<name>, so the functions added to C below are the ones a form finds through UIClass.
    std::string s = "UIClass." + name + " = {}\nlocal C = UIClass." + name + "\n";
    // New hands out a fresh table that reaches the callbacks through __index. Fields set on the
    // instance therefore stay off the class, which the binding test relies on.
    if (withNew)
        s += "function C.New(logic) Record('" + name +
             ":New') local o = setmetatable({logic = logic}, {__index = C}) return o end\n";
    // The user data is added only when it is not nil: for Bag, CInit with "hello" records
    // "Bag:CInit:hello", and CReveal without data records "Bag:CReveal".
    for (const char* cb :
         {"CInit", "CPreOpen", "CPause", "CResume", "CCover", "CReveal", "CRefocus", "CDepthChanged", "OnOpenFadeDone"})
        s += "function C." + std::string(cb) + "(self, ud) Record('" + name + ":" + cb +
             "' .. (ud ~= nil and (':' .. tostring(ud)) or '')) end\n";
    // CClose takes the shutdown flag ahead of the user data, so it cannot come from the loop
    // above. A normal close without data records "Bag:CClose:false".
    s += "function C.CClose(self, isShutdown, ud) Record('" + name +
         ":CClose:' .. tostring(isShutdown) .. (ud ~= nil and (':' .. tostring(ud)) or '')) end\n";
    s += "return C\n";
    return s;
}

// Writes the class as the form's script and requires it (the game's way of loading it).
void LoadClass(UIFixture& f, const std::string& name, const std::string& source) {
    // The file has to sit where require looks for the module, and the module name is the same path
    // the logic reports as UIPath, such as "game_lua/UI/Bag/Bag".
    f.tmp.Write("Product/Lua/game_lua/UI/" + name + "/" + name + ".lua", source);
    // require runs a module once per Lua state and then answers from package.loaded, so a second
    // LoadClass of the same name in the same state would not run the new source.
    f.env().DoString("require('game_lua/UI/" + name + "/" + name + "')", "test");
}

// With New the form works on the table New returned; without it, on the class table itself. Both
// ways must give the same callbacks in the same order.
TEST_F(FormTest, BindsTheLuaClassWithAndWithoutNew) {
    struct Case {
        const char* what;
        std::string name;
        bool withNew;
    } cases[] = {{"class with New gets an instance table", "Bag", true},
                 {"class without New is its own table", "Box", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& n = c.name;
        Form(n);
        LoadClass(*this, n, RecordingClass(n, c.withNew));
        ClearCalls();
        // The second argument is Lua source, hence the inner quotes: the form receives the string
        // hello as its user data.
        int id = Open(n, "'hello'");
        ASSERT_GT(id, 0);
        auto* logic = Logic(id);
        ASSERT_NE(logic, nullptr);
        EXPECT_EQ(logic->UIName(), n);
        EXPECT_EQ(logic->UIPath(), "game_lua/UI/" + n + "/" + n);
        EXPECT_EQ(logic->SerialId(), id);
        env().SetGlobal("F", logic);
        EXPECT_TRUE(Eval<bool>("F.mLuaTable.Controller == F"));
        // rawequal compares identity and ignores metatables, so an instance that merely inherits
        // from the class does not count as the class.
        EXPECT_EQ(Eval<bool>("rawequal(F.mLuaTable, UIClass." + n + ")"), !c.withNew);
        if (c.withNew) {
            // Controller is written to the instance. On the class it would be shared by every
            // instance made from it.
            EXPECT_TRUE(Eval<bool>("UIClass." + n + ".Controller == nil"));
            EXPECT_TRUE(Eval<bool>("F.mLuaTable.logic == F"));
        }
        std::vector<std::string> want;
        if (c.withNew) want.push_back(n + ":New");
        // The user data reaches CInit and CPreOpen, while CDepthChanged and CReveal get none. The
        // whole list is compared, so an extra or repeated callback fails too; the frames run while
        // opening leave no entry because RecordingClass defines no CUpdate.
        for (const char* s : {":CInit:hello", ":CPreOpen:hello", ":CDepthChanged", ":CReveal"}) want.push_back(n + s);
        EXPECT_EQ(Calls(), want);
        EXPECT_EQ(Eval<std::string>("tostring(F.LastOnOpenArgs)"), "hello");
        // Invisible until Lua fades in.
        EXPECT_EQ(logic->m_CanvasGroup->alpha, 0.0f);
        logic->Close(true);
        EXPECT_FALSE(ui->HasUIForm(id));
    }
}

TEST_F(FormTest, NewReturningNoTableLeavesTheFormUnbound) {
    Form("Odd");
    LoadClass(*this, "Odd",
              "UIClass.Odd = {New = function() Record('New') end, CInit = function() Record('CInit') end}");
    int id = Open("Odd");
    ASSERT_TRUE(ui->HasUIForm(id));
    EXPECT_TRUE(Logic(id)->mLuaTable.IsNil());
    // Retried at each callback: four while opening, one update in each of the two frames.
    EXPECT_EQ(Calls(), std::vector<std::string>(6, "New"));
    EXPECT_EQ(LogCount("UIClass.Odd.New returned no table"), 6u);
    EXPECT_TRUE(Eval<bool>("UIClass.Odd.Controller == nil"));
}

TEST_F(FormTest, MissingClassWarnsAtEveryCallback) {
    Form("Ghost");
    int id = Open("Ghost");
    ASSERT_TRUE(ui->HasUIForm(id));
    // Open: CInit, CPreOpen, then the group's refresh: CDepthChanged, CReveal; then one CUpdate per
    // frame, from the frame the load completed in (the first of the two).
    const size_t afterOpen = LogCount("Import UI Lua Script failed: Ghost");
    EXPECT_EQ(afterOpen, 4u + 2u);
    // The count grows by one per frame, since each CUpdate tries the lookup again and a failed
    // lookup is not remembered.
    Frames(5);
    EXPECT_EQ(LogCount("Import UI Lua Script failed: Ghost"), afterOpen + 5);
    // A missing class is reported in the log and does not count as a Lua error.
    EXPECT_TRUE(errors.empty());
    // Defining the class later binds it at the next callback.
    Run("UIClass.Ghost = {CUpdate = function(self) Record('update') end}");
    Frames(2);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"update", "update"}));
    // The unchanged count shows that the warnings stop as soon as the class is bound.
    EXPECT_EQ(LogCount("Import UI Lua Script failed: Ghost"), afterOpen + 5);
}

// Game code may destroy a form's logic component while the form is open: the form then gets
// no more callbacks, closes cleanly, and its instance gets a new logic at the next open.
TEST_F(FormTest, LogicDestroyedWhileOpen) {
    for (const char* n : {"A", "B"}) Form(n, 1, 2);
    int a = Open("A");
    auto* logic = Logic(a);
    ASSERT_NE(logic, nullptr);
    // Taken before the component is destroyed, because logic must not be dereferenced afterwards.
    // The address also serves below to recognise the reused instance.
    Engine::GameObject* go = logic->gameObject();
    go->DestroyComponentNow(logic);
    EXPECT_EQ(ui->GetUIForm(a)->Logic(), nullptr);
    // From here to the last close of A, the update, cover, reveal and close steps run against a
    // form whose Logic() is null. They carry no expectations of their own; getting through them is
    // the check.
    Frames(2);
    int b = Open("B");  // covers A
    Frames(1);
    ui->CloseUIForm(b);  // reveals A
    ui->CloseUIForm(a);
    Frames(1);
    int again = Open("A");
    ASSERT_NE(Logic(again), nullptr);
    // The same game object comes back from the earlier open, so the new logic was added to an
    // existing instance and not to a fresh one.
    EXPECT_EQ(Logic(again)->gameObject(), go);
    ui->CloseUIForm(again);
}

TEST_F(FormTest, DepthFollowsGroupAndStackAndIsRestoredOnClose) {
    for (const char* n : {"A", "B"}) Form(n, 1, 2);
    // The two numbers are the designed sorting orders of the form's root canvas and of its Panel
    // canvas. Bag is opened third so that its place in the group shows up in the result.
    Form("Bag", 5, 7);
    Open("A");
    Open("B");
    int id = Open("Bag");
    auto* logic = Logic(id);
    ASSERT_NE(logic, nullptr);
    auto* root = logic->m_CachedCanvas;
    auto* child = logic->gameObject()->Find("Panel")->GetComponent<Engine::Canvas>();
    EXPECT_EQ(logic->OriginalDepth, 5);
    EXPECT_EQ(ui->GetUIForm(id)->DepthInUIGroup(), 3);
    // Group depth 2 × 10000, plus place 3 × 100, plus the designed order 5 gives 20305. The child
    // keeps its distance of 2 from the root: 20307.
    EXPECT_EQ(root->sortingOrder, 20305);
    EXPECT_EQ(child->sortingOrder, 20307);
    EXPECT_EQ(logic->Depth(), 20305);
    // The group's own canvas sorts at depth × 10000.
    auto* helper = dynamic_cast<LuaGuiGroupHelper*>(ui->GetUIGroup("Main")->Helper());
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(helper->m_CachedCanvas->sortingOrder, 20000);

    // Moving the group moves every form, children keeping their distance.
    ui->GetUIGroup("Main")->SetDepth(3);
    EXPECT_EQ(helper->m_CachedCanvas->sortingOrder, 30000);
    EXPECT_EQ(root->sortingOrder, 30305);
    EXPECT_EQ(child->sortingOrder, 30307);
    // Back to depth 2, so that the reopened form below can be compared with the same numbers as
    // the first time.
    ui->GetUIGroup("Main")->SetDepth(2);

    logic->Close(true);
    // Closing puts the designed orders back. If 20305 stayed on the pooled instance, the next open
    // would read it as the designed order and add the group and place offsets to it again.
    EXPECT_EQ(root->sortingOrder, 5);
    EXPECT_EQ(child->sortingOrder, 7);
    // The next open reuses the instance, reads the same designed order and lands in the same place.
    int again = Open("Bag");
    // A and B are still open, so Bag is third again and the expected orders are those of the first
    // open.
    ASSERT_EQ(Logic(again), logic);
    EXPECT_EQ(logic->OriginalDepth, 5);
    EXPECT_EQ(root->sortingOrder, 20305);
    EXPECT_EQ(child->sortingOrder, 20307);
}

// Follows three forms in one group through cover, pause, resume, refocus and shutdown. The steps
// build on each other: each starts from the stack the previous one left.
TEST_F(FormTest, CoveringPausingAndRefocusFollowTheFrameworkRules) {
    for (const char* n : {"A", "B", "C"}) {
        Form(n);
        LoadClass(*this, n, RecordingClass(n, false));
    }
    int a = Open("A");
    ClearCalls();
    // B covers A without pausing it.
    int b = Open("B");
    // Looks for presence alone, not for order or number. It reads the calls anew each time, so it
    // covers what was recorded since the last ClearCalls.
    auto has = [&](const std::string& s) {
        auto c = Calls();
        return std::find(c.begin(), c.end(), s) != c.end();
    };
    EXPECT_TRUE(has("A:CCover"));
    EXPECT_FALSE(has("A:CPause"));
    EXPECT_TRUE(has("B:CReveal"));
    ClearCalls();
    // C is opened with "pause covered form": A and B are covered and paused below it.
    int c = ui->OpenUIForm(UIExtension::GetUIFormAsset("C"), "Main", 0, true, {});
    Frames(2);
    EXPECT_TRUE(has("B:CCover"));
    EXPECT_TRUE(has("B:CPause"));
    EXPECT_TRUE(has("A:CPause"));
    EXPECT_FALSE(has("C:CPause"));
    EXPECT_TRUE(ui->GetUIGroup("Main")->IsPaused(ui->GetUIForm(a)));
    ClearCalls();
    // Paused forms get no update.
    Run("UIClass.A.CUpdate = function() Record('A:CUpdate') end UIClass.C.CUpdate = function() Record('C:CUpdate') "
        "end");
    // The logic keeps the callbacks it has looked up, and CUpdate was added after the forms
    // opened. A's cache is cleared as well, so that its silence comes from being paused and not
    // from a stale lookup.
    Logic(a)->mLuaFuncs.clear();
    Logic(c)->mLuaFuncs.clear();
    Frames(1);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"C:CUpdate"}));
    ClearCalls();
    // Closing C resumes B (alpha back at 0) and reveals it.
    Logic(b)->FadeIn(false);
    Logic(c)->Close(true);
    EXPECT_TRUE(has("C:CClose:false"));
    EXPECT_TRUE(has("B:CResume"));
    EXPECT_TRUE(has("B:CReveal"));
    EXPECT_TRUE(has("A:CResume"));
    // A resumes because nothing above it pauses it any more, but B still covers it, so it is not
    // revealed.
    EXPECT_FALSE(has("A:CReveal"));
    EXPECT_EQ(Logic(b)->m_CanvasGroup->alpha, 0.0f);
    ClearCalls();
    // Refocusing A brings it on top with new user data.
    ui->RefocusUIForm(ui->GetUIForm(a), std::string("again"));
    EXPECT_TRUE(has("A:CRefocus:again"));
    EXPECT_TRUE(has("A:CReveal"));
    EXPECT_TRUE(has("B:CCover"));
    EXPECT_EQ(ui->GetUIGroup("Main")->CurrentUIForm(), ui->GetUIForm(a));
    // A refocus replaces the stored open arguments too, not just the value passed to the callback.
    EXPECT_EQ(std::any_cast<std::string>(Logic(a)->LastOnOpenArgs), "again");
    // Quitting closes everything with isShutdown = true while Lua still runs.
    ClearCalls();
    player->Quit();
    EXPECT_TRUE(has("A:CClose:true"));
    EXPECT_TRUE(has("B:CClose:true"));
}

TEST_F(FormTest, CloseAndFadeIn) {
    Form("Bag");
    LoadClass(*this, "Bag", RecordingClass("Bag", false));
    // Each case opens the form anew, runs act on it, and checks it right after the call and again
    // 30 frames later. For cases that end closed, alphaAfter is not looked at.
    struct Case {
        const char* what;
        std::function<void(LuaUIFormLogic&)> act;
        bool openAfterAct;     // right after the call
        bool openAfterFrames;  // after 30 more frames
        float alphaAfter;      // alpha after the frames (while still open)
        bool fadeDone;         // "OnOpenFadeDone" was called
    } cases[] = {
        {"FadeIn(false) shows at once without the callback", [](LuaUIFormLogic& f) { f.FadeIn(false); }, true, true,
         1.0f, false},
        {"FadeIn(true) fades to 1 then calls back", [](LuaUIFormLogic& f) { f.FadeIn(true); }, true, true, 1.0f, true},
        {"Close(true) closes at once", [](LuaUIFormLogic& f) { f.Close(true); }, false, false, 0, false},
        {"Close() fades out, then closes", [](LuaUIFormLogic& f) { f.Close(); }, true, false, 0, false},
        {"Close() on an inactive form leaves it open",
         [](LuaUIFormLogic& f) {
             // This routine never finishes by itself, so the count of 0 after Close means it was
             // stopped.
             f.StartRoutine([] { return Engine::RoutineStep::Continue(); });
             // The fade-out cannot run on an inactive object, so the delayed close never comes and
             // the form stays open.
             f.gameObject()->SetActive(false);
             f.Close();
             EXPECT_EQ(f.RoutineCount(), 0u);
         },
         true, true, 0.0f, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        int id = Open("Bag");
        auto* logic = Logic(id);
        ASSERT_NE(logic, nullptr);
        ClearCalls();
        c.act(*logic);
        EXPECT_EQ(ui->HasUIForm(id), c.openAfterAct);
        Frames(30);
        EXPECT_EQ(ui->HasUIForm(id), c.openAfterFrames);
        if (c.openAfterFrames) {
            EXPECT_EQ(logic->m_CanvasGroup->alpha, c.alphaAfter);
        }
        auto calls = Calls();
        // Counted, not just searched for, so a callback fired twice would fail as well.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Bag:OnOpenFadeDone"), c.fadeDone ? 1 : 0);
        if (ui->HasUIForm(id)) {
            // Cleans up for the next case, which opens the same form. The object is made active
            // again first because one case leaves it inactive.
            logic->gameObject()->SetActive(true);
            logic->Close(true);
        }
        EXPECT_TRUE(errors.empty()) << errors.front();
    }
}

TEST_F(FormTest, CloseFromLuaAndVisibility) {
    Form("Bag");
    // Controller is already set when CPreOpen runs, so the class can show the form from there.
    // That is why alpha is 1 right after Open here, and 0 for a class that does not fade in.
    LoadClass(*this, "Bag", "UIClass.Bag = {CPreOpen = function(self) self.Controller:FadeIn(false) end}");
    int id = Open("Bag");
    auto* logic = Logic(id);
    EXPECT_EQ(logic->m_CanvasGroup->alpha, 1.0f);
    env().SetGlobal("F", logic);
    Run("F:SetVisible(false)");
    // Hiding is not closing: the form stays open, but its picker is switched off and its objects
    // move to the Hide layer, down to nested ones such as Panel/Icon.
    EXPECT_FALSE(logic->IsVisible());
    EXPECT_FALSE(logic->mGraphicPicker->enabled);
    EXPECT_EQ(logic->gameObject()->Find("Panel/Icon")->layer, Engine::Layers::Hide);
    Run("F:SetVisible(true)");
    EXPECT_TRUE(Eval<bool>("F:IsVisible()"));
    EXPECT_EQ(logic->gameObject()->Find("Panel/Icon")->layer, Engine::Layers::UI);
    // UI sounds go to the group "UISound" under the sound asset name.
    Run("F:PlayUISound('click.ogg', 3)");
    // No frame has run since the request, so the sound is still among the loading ones.
    auto loading = sound->GetAllLoadingSoundSerialIds();
    ASSERT_EQ(loading.size(), 1u);
    Run("Vesk.UIExtension.CloseUIForm(F)");
    EXPECT_FALSE(ui->HasUIForm(id));
    // Closing leaves the canvas enabled for the next open.
    EXPECT_TRUE(logic->m_CachedCanvas->enabled);
}

TEST_F(FormTest, GetControlAndGetComponent) {
    Form("Bag");
    LoadClass(*this, "Bag", "UIClass.Bag = {}");
    int id = Open("Bag");
    env().SetGlobal("F", Logic(id));
    // Each expression runs in Lua against the open form F. The canvas case expects 20107: group
    // depth 2 × 10000, first place × 100, and the Panel's designed order 7.
    struct Case {
        const char* what;
        const char* expr;   // Lua expression, true when right
        size_t errorLines;  // "Control Error" lines it adds
    } cases[] = {
        {"object", "F:GetControl('GameObject', 'Panel/Icon').name == 'Icon'", 0},
        {"transform", "F:GetControl('Transform', 'Panel').gameObject.name == 'Panel'", 0},
        {"component by name", "F:GetControl('Image', 'Panel/Icon').fillAmount == 1", 0},
        {"qualified component name", "F:GetControl('Vesk.Engine.Canvas', 'Panel').sortingOrder == 20107", 0},
        {"absent component", "F:GetControl('Slider', 'Panel/Icon') == nil", 0},
        {"missing path logs", "F:GetControl('Image', 'Panel/Nope') == nil", 1},
        {"missing path quietly", "F:GetControl('Image', 'Panel/Nope', nil, false) == nil", 0},
        {"three arguments search from the given transform",
         "F:GetControl('GameObject', 'Icon', F:GetControl('Transform', 'Panel')).name == 'Icon'", 0},
        {"GetComponent by class", "F:GetComponent(Vesk.Engine.Image, 'Panel/Icon').fillAmount == 1", 0},
        {"GetComponent by base class", "F:GetComponent(Vesk.Engine.Component, 'Panel') ~= nil", 0},
        {"GetComponent of the start", "F:GetComponent(Vesk.LuaUIFormLogic, '') == F", 0},
        {"GetComponent from a transform",
         "F:GetComponent(Vesk.Engine.Image, 'Icon', F:GetControl('Transform', 'Panel')) ~= nil", 0},
        {"GetComponent missing path is quiet", "F:GetComponent(Vesk.Engine.Image, 'Nope') == nil", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The log keeps growing over the cases, so each one is judged by the lines it adds.
        size_t before = LogCount("Control Error");
        EXPECT_TRUE(Eval<bool>(c.expr));
        EXPECT_EQ(LogCount("Control Error") - before, c.errorLines);
    }
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Error, "Get UI<Bag (LuaUIFormLogic)> Control Error: Panel/Nope"));
}

TEST_F(FormTest, HotReloadRebindsTheNewClass) {
    Form("Bag");
    LoadClass(*this, "Bag", "UIClass.Bag = {CUpdate = function() Record('v1') end}");
    // The game's hot-reload hook: forget the module and require it again.
    Run("function luahotload(name) package.loaded[name] = nil require(name) end");
    int id = Open("Bag");
    ClearCalls();
    Frames(1);
    // Writing the file alone changes nothing for the open form, whose table is already bound.
    // ClearLuaTableCache drops that binding, and the next CUpdate goes to the new class.
    tmp.Write("Product/Lua/game_lua/UI/Bag/Bag.lua", "UIClass.Bag = {CUpdate = function() Record('v2') end}");
    Logic(id)->ClearLuaTableCache();
    Frames(1);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"v1", "v2"}));
    env().SetGlobal("F", Logic(id));
    // The reloaded script put a new table in UIClass.Bag, and the form must hold that one and not
    // the table it was opened with.
    EXPECT_TRUE(Eval<bool>("rawequal(F.mLuaTable, UIClass.Bag)"));
}

TEST_F(FormTest, AnimationEventsCallTheFormTable) {
    Form("Bag");
    // Shake records "true" only when it receives the form's table as self and the form's logic as
    // its argument.
    LoadClass(*this, "Bag",
              "UIClass.Bag = {Shake = function(self, logic) Record(tostring(self == UIClass.Bag and logic == "
              "self.Controller)) end}");
    int id = Open("Bag");
    auto* icon = Logic(id)->gameObject()->Find("Panel/Icon");
    auto* anim = icon->AddComponent<UIAnimEventCallLua>();
    Frames(1);  // Start finds the form logic up the tree
    ASSERT_EQ(anim->mUILua, Logic(id));
    anim->Call("Shake");
    // A name the table does not define is passed over: "true" from Shake remains the single
    // record.
    anim->Call("Missing");
    EXPECT_EQ(Calls(), (std::vector<std::string>{"true"}));
}

TEST_F(FormTest, OpenErrors) {
    // An unknown group is refused at once with -1. An absent asset is noticed only while loading,
    // so that open still returns a serial id and fails in a later frame.
    EXPECT_EQ(Eval<int>("Vesk.UIExtension.Open('Bag', 'NoGroup', nil)"), -1);
    EXPECT_TRUE(log->Contains("UI group 'NoGroup' is not exist."));
    int id = Eval<int>("Vesk.UIExtension.Open('Absent', 'Main', nil)");
    EXPECT_TRUE(ui->IsLoadingUIForm(id));
    Frames(2);
    EXPECT_FALSE(ui->HasUIForm(id));
    EXPECT_TRUE(log->Contains(
        "Open UI form failure, asset name 'Assets/BundleResources/UI/UIForms/Absent.json', status 'NotExist'"));
    // A form closed while loading never opens.
    Form("Bag");
    id = Eval<int>("Vesk.UIExtension.Open('Bag', 'Main', nil)");
    // The load is still under way here. The two frames after it give the load time to complete,
    // and the form must not appear even then.
    ui->CloseUIForm(id);
    Frames(2);
    EXPECT_FALSE(ui->HasUIForm(id));
    EXPECT_EQ(ui->GetUIGroup("Main")->UIFormCount(), 0);
}

TEST_F(FormTest, BadFormAssetsFailWithTheirStatus) {
    Product("UI/UIForms/Broken.json", "{\"name\": \"Broken\", \"components\": [{\"type\": \"NoSuchType\"}]}");
    Product("UI/notes.txt", "plain text");
    // Three ways to fail: a form naming an unknown component type, an asset that exists but is no
    // form, and a path that climbs out of the bundle folder, which is treated as not existing.
    struct Case {
        const char* asset;
        const char* status;
    } cases[] = {
        {"Assets/BundleResources/UI/UIForms/Broken.json", "status 'AssetError'"},
        {"Assets/BundleResources/UI/notes.txt", "status 'TypeError'"},
        {"Assets/BundleResources/../escape.json", "status 'NotExist'"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.asset);
        std::string failed;
        // The failure must reach the host's callback as well as the log. failed starts empty in
        // each round, so text in it comes from this asset.
        ui->onOpenFailure = [&](int, const std::string& asset, const std::string&, const std::string& message,
                                const std::any&) { failed = asset + ": " + message; };
        int id = ui->OpenUIForm(c.asset, "Main");
        Frames(2);
        EXPECT_FALSE(ui->HasUIForm(id));
        EXPECT_FALSE(failed.empty());
        EXPECT_TRUE(log->Contains(std::string("Open UI form failure, asset name '") + c.asset + "', " + c.status))
            << failed;
    }
    EXPECT_EQ(ui->GetUIGroup("Main")->UIFormCount(), 0);
}

TEST_F(FormTest, MainFont) {
    LuaUIFormLogic::SetMainFont(nullptr);
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Error, "Main font is invalid."));
    Run("Vesk.LuaUIFormLogic.SetMainFont(Vesk.Engine.Font('Main'))");
    ASSERT_NE(LuaUIFormLogic::s_MainFont, nullptr);
    EXPECT_EQ(LuaUIFormLogic::s_MainFont->name, "Main");
    // The font is held in a static, so it would otherwise stay set for the tests that run
    // afterwards.
    LuaUIFormLogic::s_MainFont.reset();
}

}  // namespace
}  // namespace Vesk::Test
