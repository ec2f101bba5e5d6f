/*
 * Exercises Vesk.UIItemPool through Lua: the tests run script chunks that show, update and hide
 * item tables, then read the outcome back from Lua expressions, the Log table, the canvas's
 * children and the object pool manager. ShowItem calls an item's OnInit, its first OnRefresh and,
 * if it has one, its first OnCo; pool:Update refreshes it again and hides it once this.Finished is
 * set, and OnReset runs on hiding. A Lua error leaves Run as an exception, so a plain Run also
 * checks that nothing raised. The scene, the Lua state and the pool 'hud' are built anew for each
 * test.
 */
#include <functional>
#include <gtest/gtest.h>

#include "boot/Game.h"
#include "boot/GameDataComponent.h"
#include "engine/Player.h"
#include "engine/Scene.h"
#include "engine/Screen.h"
#include "engine/Time.h"
#include "framework/BaseComponent.h"
#include "framework/CaptureLogSink.h"
#include "framework/EventComponent.h"
#include "framework/ObjectPoolComponent.h"
#include "lua/LuaComponent.h"
#include "lua/UIItemPool.h"
#include "lua/runtime/Lua.h"
#include "support/Sandbox.h"

namespace Vesk {
namespace {

using namespace Engine;

// The framework's object pool manager, the Lua component and a frame loop; a canvas "Canvas"
// with an inactive item template "Template" (a rectangle). The Lua global Log collects what the
// item functions saw; NewItem(name, opts) makes an item table whose OnRefresh finishes it after
// opts.life refreshes (3 by default).
class UIItemPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        Time::Reset();
        auto host = scene.CreateGameObject("Host");
        base = host->AddComponent<Framework::BaseComponent>();
        base->EditorResourceMode = false;
        host->AddComponent<Framework::EventComponent>();
        pools = host->AddComponent<Framework::ObjectPoolComponent>();
        data = host->AddComponent<GameDataComponent>();
        lua = host->AddComponent<LuaComponent>();
        Game::SetBase(base);
        Game::SetLua(lua);
        canvas = scene.CreateGameObject("Canvas");
        canvas->AddComponent<RectTransform>();
        templateObject = canvas->CreateChild("Template");
        templateObject->AddComponent<RectTransform>();
        // The template sits at index 0 of the canvas's children and stays there, so the first
        // clone is children()[1] and the second children()[2]. Tests index by this.
        templateObject->SetActive(false);
        player = std::make_unique<Player>(scene);
        player->onError = [this](const std::exception& e) { frameErrors.emplace_back(e.what()); };
        // Both globals must exist before the script below runs: its last lines build the pool from
        // template and take canvas.transform as pool.Parent.
        lua->Env()->SetGlobal("template", templateObject.get());
        lua->Env()->SetGlobal("canvas", canvas.get());
        // rec looks up the global Log at each call, so replacing that table redirects later
        // entries. failRefresh raises only from the second refresh on, because ShowItem itself
        // does the first: the item gets shown, then breaks in pool:Update. opts is read on each
        // call too, so a test can switch a failure on or off while the item is shown.
        Run(R"(
            Log = {}
            local function rec(s) Log[#Log + 1] = s end
            function Logged() return table.concat(Log, ' ') end
            Item = {}
            Item.__index = Item
            function NewItem(name, opts) return setmetatable({name = name, opts = opts or {}, n = 0, co = 0}, Item) end
            function Item:OnInit()
                rec(self.name .. ':init')
                if self.opts.finishInInit then self.this.Finished = true end
            end
            function Item:OnRefresh()
                self.n = self.n + 1
                rec(self.name .. ':refresh' .. self.n)
                if self.opts.failRefresh and self.n > 1 then error('refresh of ' .. self.name .. ' broke') end
                if self.n >= (self.opts.life or 3) then self.this.Finished = true end
            end
            function Item:OnReset()
                rec(self.name .. ':reset')
                if self.opts.failReset then error('reset of ' .. self.name .. ' broke') end
            end
            pool = Vesk.UIItemPool('hud', template, 4)
            pool.Parent = canvas.transform
        )");
    }
    // The player was built on the scene, so it goes before the scene is cleared. Resetting Game's
    // pointers keeps the next test from finding components of this one.
    void TearDown() override {
        player.reset();
        scene.Clear();
        Game::SetBase(nullptr);
        Game::SetLua(nullptr);
    }
    // The chunk name "test" becomes the prefix of Lua error positions, and tests search messages
    // for it.
    void Run(const std::string& code) { lua->Env()->DoString(code, "test"); }
    // The code is put behind "return ", so it must be an expression, not a statement; with several
    // results only the first is read.
    template <class T>
    T Eval(const std::string& code) {
        return lua->Env()->DoString("return " + code, "test").As<T>(0);
    }
    // Only LuaError is turned into text; another exception passes through and fails the test. The
    // "(no error)" result makes a search for an expected message fail with a readable value.
    std::string ErrorOf(const std::string& code) {
        try {
            Run(code);
        } catch (const LuaError& e) {
            return e.what();
        }
        return "(no error)";
    }
    std::string Logged() { return Eval<std::string>("Logged()"); }
    // Shows two items, lets `remove` take the object pool away, and checks that each use says so.
    void ExpectPoolGoneAfter(const std::function<void()>& remove) {
        // With the default life of 3, one refresh each leaves both items unfinished, so both are
        // still shown when the pool is taken away.
        Run("a = NewItem('a') pool:ShowItem(a) pool:ShowItem(NewItem('b'))");
        remove();
        for (const char* use : {"pool:ShowItem(NewItem('late'))", "pool:Update()", "pool:HideItem(a.this)"})
            EXPECT_NE(ErrorOf(use).find("its object pool is gone"), std::string::npos) << use;
        // Counting works without the object pool: the two shown items are still counted, and the
        // failed ShowItem added none.
        EXPECT_EQ(Eval<int>("pool:GetActiveItemCount()"), 2);
    }
    void ClearLog() { Run("Log = {}"); }
    size_t Instances() const { return canvas->children().size() - 1; }  // less the template

    Scene scene;
    Vesk::Test::Sandbox tmp;
    Framework::ScopedLogCapture log;
    // These pointers do not own anything; the components belong to the Host object and end with it
    // at the latest when the scene is cleared.
    Framework::BaseComponent* base = nullptr;
    Framework::ObjectPoolComponent* pools = nullptr;
    GameDataComponent* data = nullptr;
    LuaComponent* lua = nullptr;
    std::shared_ptr<GameObject> canvas, templateObject;
    std::unique_ptr<Player> player;
    std::vector<std::string> frameErrors;
};

TEST_F(UIItemPoolTest, ItemsLiveUntilFinishedAndAreRecycled) {
    // With life 2, ShowItem does refresh 1 and leaves the item unfinished. The Update below does
    // refresh 2, which sets Finished, and resets and hides the item in that same call.
    Run("a = NewItem('a', {life = 2}) pool:ShowItem(a)");
    EXPECT_EQ(Logged(), "a:init a:refresh1");
    EXPECT_EQ(Eval<int>("pool:GetActiveItemCount()"), 1);
    EXPECT_TRUE(Eval<bool>("a.this.RectFrame ~= nil and a.this.Parent ~= nil"));
    EXPECT_TRUE(pools->HasObjectPool("hud"));
    ASSERT_EQ(Instances(), 1u);
    GameObject* instance = canvas->children()[1].get();
    EXPECT_TRUE(instance->activeSelf());
    // first holds the item object itself, not the table a, so that its state can be read after
    // hiding and its identity compared on the next show.
    Run("first = a.this pool:Update()");
    EXPECT_EQ(Logged(), "a:init a:refresh1 a:refresh2 a:reset");
    EXPECT_EQ(Eval<int>("pool:GetActiveItemCount()"), 0);
    EXPECT_FALSE(instance->activeSelf()) << "hidden, kept by the pool";
    EXPECT_TRUE(Eval<bool>("first.Finished == false and first.mMeta == nil"));

    Run("b = NewItem('b') pool:ShowItem(b)");
    EXPECT_TRUE(Eval<bool>("rawequal(b.this, first)")) << "the hidden instance is reused";
    EXPECT_EQ(Instances(), 1u);
    // b has had one refresh of three and is still shown, so no hidden instance is left to reuse.
    Run("c = NewItem('c') pool:ShowItem(c)");
    EXPECT_EQ(Instances(), 2u) << "a second one is cloned while the first is shown";
    EXPECT_EQ(canvas->children()[2]->transform.localPosition, (Vector3{}));
}

TEST_F(UIItemPoolTest, FinishedFlagsAndTheRoutine) {
    Run(R"(
        function Item:OnCo() self.co = self.co + 1 if self.co >= 3 then self.this.Finished = true end end
        early = NewItem('early', {finishInInit = true}) pool:ShowItem(early)
        quick = NewItem('quick', {life = 1}) pool:ShowItem(quick)
    )");
    // early sets Finished in OnInit, and its one refresh is below its life of 3, so the flag would
    // still be true here if it were not cleared after OnInit.
    EXPECT_FALSE(Eval<bool>("early.this.Finished")) << "Init clears what OnInit set";
    EXPECT_TRUE(Eval<bool>("quick.this.Finished"));
    EXPECT_EQ(Eval<int>("early.co"), 1) << "the first OnCo runs inside ShowItem";
    // quick is finished by its first refresh, yet OnCo still runs once: the routine starts before
    // Finished is looked at.
    EXPECT_EQ(Eval<int>("quick.co"), 1);
    // early needs two frames after the call inside ShowItem to reach co = 3. The third frame shows
    // that the routine has stopped, since co would otherwise be 4.
    player->Step(1.0f / 60);
    player->Step(1.0f / 60);
    player->Step(1.0f / 60);
    EXPECT_EQ(Eval<int>("early.co"), 3) << "once a frame until Finished";
    EXPECT_EQ(Eval<int>("quick.co"), 1) << "already finished: the routine ended";
    // early has had only one refresh of three, so it goes because its routine set Finished; the
    // pool does not care which function set the flag.
    Run("pool:Update()");
    EXPECT_EQ(Eval<int>("pool:GetActiveItemCount()"), 0) << "both finished items go in one Update";
    EXPECT_TRUE(frameErrors.empty());
}

TEST_F(UIItemPoolTest, UpdateWalksFromTheEndAndKeepsTheOrder) {
    // Lives of 2 at positions 2 and 4 make exactly those items finish in this Update, between
    // items that stay. A hidden item's mMeta is nil, so comparing it with the table picks out the
    // items still shown.
    Run(R"(
        items = {}
        for i, life in ipairs({5, 2, 5, 2, 5}) do items[i] = NewItem('i' .. i, {life = life}) pool:ShowItem(items[i]) end
        pool:Update()
        order = {}
        for i, it in ipairs(items) do if it.this.mMeta == it then order[#order + 1] = it.name end end
    )");
    EXPECT_EQ(Eval<int>("pool:GetActiveItemCount()"), 3);
    EXPECT_EQ(Eval<std::string>("table.concat(order, ' ')"), "i1 i3 i5");
    // Update writes seven entries: i5:refresh2, i4:refresh2, i4:reset, i3:refresh2, i2:refresh2,
    // i2:reset, i1:refresh2. #Log - 6 is therefore the first of them, #Log - 4 the reset of i4 and
    // #Log the last.
    EXPECT_EQ(Eval<std::string>("Log[#Log - 6] .. ' ' .. Log[#Log - 4] .. ' ' .. Log[#Log]"),
              "i5:refresh2 i4:reset i1:refresh2")
        << "the last shown is refreshed first";
    Run("pool:HideAllItem()");
    EXPECT_EQ(Eval<int>("pool:GetActiveItemCount()"), 0);
}

TEST_F(UIItemPoolTest, AnItemWhoseLuaRaisesIsNeverShownAndFree) {
    Run("bad = NewItem('bad', {failRefresh = true, life = 9}) ok = NewItem('ok', {life = 2})"
        "pool:ShowItem(bad) pool:ShowItem(ok)");
    // ok was shown last, so the walk from the end reaches it first: its second refresh finishes it
    // and it is hidden. Then bad raises in its own second refresh, and the error reaches the
    // caller of Update.
    const std::string e = ErrorOf("pool:Update()");
    EXPECT_NE(e.find("refresh of bad broke"), std::string::npos) << e;
    EXPECT_NE(e.find("test:"), std::string::npos) << "the error names the chunk and line: " << e;
    EXPECT_EQ(Eval<int>("pool:GetActiveItemCount()"), 1) << "ok still went; bad stays shown";
    EXPECT_TRUE(Eval<bool>("bad.this ~= nil and bad.this.mMeta == bad"));
    // The hidden table ok still has its this, so the test can tell that fresh was given the item
    // ok used before.
    Run("fresh = NewItem('fresh') pool:ShowItem(fresh)");
    EXPECT_FALSE(Eval<bool>("rawequal(fresh.this, bad.this)")) << "a shown item is not handed out again";
    EXPECT_TRUE(Eval<bool>("rawequal(fresh.this, ok.this)")) << "the hidden one is";

    // OnReset raising: the error reaches HideItem's caller, the item is back in the pool all the same.
    Run("bad.opts.failReset = true bad.opts.failRefresh = false");
    // Before this call bad and fresh are shown. The count of 1 afterwards means that bad left the
    // shown items although its OnReset raised.
    const std::string r = ErrorOf("pool:HideItem(bad.this)");
    EXPECT_NE(r.find("reset of bad broke"), std::string::npos) << r;
    EXPECT_EQ(Eval<int>("pool:GetActiveItemCount()"), 1);
    Run("again = NewItem('again') pool:ShowItem(again)");
    EXPECT_TRUE(Eval<bool>("rawequal(again.this, bad.this)")) << "the reset item is free";
    // After the first hide only fresh is shown. The second must neither raise, which would make
    // Run throw, nor lower the count again.
    Run("pool:HideItem(again.this) pool:HideItem(again.this)");  // a second hide is a no-op
    EXPECT_EQ(Eval<int>("pool:GetActiveItemCount()"), 1);

    // An error in OnCo ends the routine and is logged; it does not reach ShowItem.
    Run("function Item:OnCo() error('co broke') end co = NewItem('co') pool:ShowItem(co)");
    // The Run above returned normally, which shows that ShowItem did not raise; the log is where
    // the error can be found.
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Error, "co broke"));
}

TEST_F(UIItemPoolTest, CallerErrorsAndDestroy) {
    // A number is refused by the argument check, while nil gets a message of its own about the
    // missing table.
    EXPECT_NE(ErrorOf("pool:ShowItem(42)").find("bad argument"), std::string::npos);
    EXPECT_NE(ErrorOf("pool:ShowItem(nil)").find("needs the item's Lua table"), std::string::npos);
    EXPECT_NE(ErrorOf("Vesk.UIItemPool('hud', template, 4)").find("hud"), std::string::npos) << "name in use";
    // b is hidden before Destroy and a is not, so the log can show that Destroy resets only what
    // is still shown: b:reset appears once, and a:reset comes last.
    Run("a = NewItem('a') b = NewItem('b') pool:ShowItem(a) pool:ShowItem(b) pool:HideItem(b.this)");
    ASSERT_EQ(Instances(), 2u);
    Run("pool:Destroy()");
    EXPECT_EQ(Logged(), "a:init a:refresh1 b:init b:refresh1 b:reset a:reset");
    EXPECT_EQ(Eval<int>("pool:GetActiveItemCount()"), 0);
    EXPECT_FALSE(pools->HasObjectPool("hud"));
    EXPECT_NE(ErrorOf("pool:ShowItem(NewItem('late'))").find("destroyed"), std::string::npos);
    EXPECT_NE(ErrorOf("pool:Update()").find("destroyed"), std::string::npos);
    // The instances are counted after one more frame, so the check does not depend on their
    // leaving the canvas during Destroy itself.
    player->Step(1.0f / 60);
    EXPECT_EQ(Instances(), 0u) << "releasing the pool destroyed its instances";
    // This would raise, as the second 'hud' did above, if the name were still taken.
    Run("pool2 = Vesk.UIItemPool('hud', template, 4)");
}

TEST_F(UIItemPoolTest, ItemFunctionsAreFoundAsLuaWouldFindThem) {
    // The __newindex function must store the value with rawset, because Lua leaves storing to it;
    // without that the item would have no this. Leaf has no OnInit and Dynamic no OnRefresh, so
    // both also show that a missing function is skipped.
    Run(R"(
        -- Inherited two classes deep, through an __index function, and with a __newindex that
        -- sees "this" arrive; a failing __index reaches the caller.
        Base = {} Base.__index = Base
        function Base:OnRefresh() rec2(self.tag .. ':base') self.this.Finished = true end
        Mid = setmetatable({}, Base) Mid.__index = Mid
        Leaf = setmetatable({}, Mid) Leaf.__index = Leaf
        Seen = {}
        function rec2(s) Seen[#Seen + 1] = s end
        Dynamic = {__index = function(t, k) if k == 'OnInit' then return function(self) rec2('dyn:init') end end end,
                   __newindex = function(t, k, v) rec2('set:' .. k) rawset(t, k, v) end}
        Broken = {__index = function(t, k) error('no ' .. k) end}
        pool:ShowItem(setmetatable({tag = 'leaf'}, Leaf))
        pool:ShowItem(setmetatable({}, Dynamic))
        pool:Update()
        pool:ShowItem(setmetatable({tag = 'again'}, Leaf))
        pool:Update()
    )");
    // "set:this" before "dyn:init" shows that this is assigned before OnInit is called. Each Leaf
    // item logs twice: once in ShowItem, once in the Update that hides it.
    EXPECT_EQ(Eval<std::string>("table.concat(Seen, ' ')"),
              "leaf:base set:this dyn:init leaf:base again:base again:base");
    EXPECT_EQ(Eval<int>("pool:GetActiveItemCount()"), 1) << "the dynamic item has no OnRefresh and stays";
    // The __index function raises for any key, so the message also tells that OnInit is the first
    // missing key looked up.
    EXPECT_NE(ErrorOf("pool:ShowItem(setmetatable({}, Broken))").find("no OnInit"), std::string::npos);
}

TEST_F(UIItemPoolTest, TheObjectPoolDestroyedThroughTheManagerIsNoticed) {
    ExpectPoolGoneAfter([this] { pools->DestroyObjectPool("hud"); });
}

TEST_F(UIItemPoolTest, TheManagerDestroyedIsNoticed) {
    // Here the manager itself goes, not just its pool. pools must not be used after this call;
    // neither ExpectPoolGoneAfter nor TearDown touches it.
    ExpectPoolGoneAfter([this] { pools->gameObject()->DestroyComponentNow(pools); });
}

TEST_F(UIItemPoolTest, RectanglesFollowTheHierarchyAndTablesAreLetGo) {
    auto other = scene.CreateGameObject("Other");
    other->AddComponent<RectTransform>();
    auto bare = scene.CreateGameObject("Bare");  // no rectangle
    lua->Env()->SetGlobal("other", other.get());
    // The weak-valued table does not keep t alive, and t is local to this chunk. Once the chunk
    // has ended, only the pool or the item could still hold the table.
    Run(R"(
        weak = setmetatable({}, {__mode = 'v'})
        local t = NewItem('a', {life = 1})
        weak[1] = t
        first = pool:ShowItem(t)
        firstParent = first.Parent
        pool:Update()
    )");
    Run("collectgarbage() collectgarbage()");
    EXPECT_TRUE(Eval<bool>("weak[1] == nil")) << "a hidden item keeps nothing of its table";
    GameObject* instance = canvas->children()[1].get();
    // The instance is hidden when it is moved, and the next ShowItem reuses it. Parent must then
    // be looked up again; a value kept from the first show would still name the canvas. The reused
    // instance is not moved back under pool.Parent.
    other->AddChild(instance->shared_from_this());
    Run("pool:ShowItem(NewItem('b', {life = 1}))");
    EXPECT_TRUE(Eval<bool>("first.Parent ~= firstParent and first.Parent.gameObject == other"));
    EXPECT_TRUE(Eval<bool>("first.RectFrame ~= nil"));
    Run("pool:Update()");
    bare->AddChild(instance->shared_from_this());
    Run("pool:ShowItem(NewItem('c'))");
    EXPECT_TRUE(Eval<bool>("first.Parent == nil")) << "a parent without a rectangle";
}

TEST_F(UIItemPoolTest, HotMembersKeepTheirChecksAndMessages) {
    Run("a = NewItem('a', {life = 9}) pool:ShowItem(a)");
    // The rows run in order on the same item and build on each other: Finished becomes true, then
    // false through nil, and the refused number leaves it false, which the check after the loop
    // relies on.
    struct Case {
        const char* code;
        const char* error;  // empty: no error
    } cases[] = {
        {"a.this.Finished = true", ""},
        {"a.this.Finished = nil", ""},
        {"a.this.Finished = 1", "boolean expected, got number"},
        {"Vesk.UIItemPool.ShowItem(a.this, {})", "bad self"},
        {"extra = pool:ShowItem({}, 2)", ""},  // extra arguments are ignored, as before
        {"pool.ShowItem(nil, {})", "bad self"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string e = ErrorOf(c.code);
        if (*c.error)
            EXPECT_NE(e.find(c.error), std::string::npos) << e;
        else
            EXPECT_EQ(e, "(no error)");
    }
    EXPECT_FALSE(Eval<bool>("a.this.Finished")) << "nil sets false, as before";
    Run("pool:Destroy()");
    const std::string e = ErrorOf("pool:ShowItem(NewItem('late'))");
    // The leading ":1: " is the position in the calling chunk, so the message points at the script
    // line that used the pool.
    EXPECT_NE(e.find(":1: Vesk.UIItemPool:ShowItem: UIItemPool 'hud' is destroyed"), std::string::npos) << e;
}

TEST_F(UIItemPoolTest, SetScreenPointByWorldThroughTheGameCameras) {
    // At depth 2 a 90° camera sees 2 units up from the centre, and 2 × 16/9 ≈ 3.556 to the side.
    // The point (1, 1) thus lies at pixel x = 960 + 960/3.556 = 1230 and y = 540 + 540/2 = 810.
    Screen::width = 1920;
    Screen::height = 1080;
    auto worldCam = scene.CreateGameObject("Main")->AddComponent<Camera>();
    worldCam->fieldOfView = 90;
    auto uiGo = scene.CreateGameObject("UICamera");
    uiGo->transform.localPosition = {960, 540, -100};
    auto* ui = uiGo->AddComponent<Camera>();
    ui->orthographic = true;
    // Half the screen height as the orthographic size makes one world unit one pixel, and the
    // camera stands at the screen's centre. Pixel (1230, 810) less the canvas position (960, 540)
    // gives the (270, 270) expected below.
    ui->orthographicSize = 540;
    canvas->transform.localPosition = {960, 540, 0};
    Run("a = NewItem('a') pool:ShowItem(a)");
    EXPECT_EQ(Eval<std::string>("tostring(a.this:SetScreenPointByWorld(1, 1, 2))"), "false") << "no game camera yet";
    data->SetCamera(worldCam);
    data->UICamera = ui;
    Run("ok, x, y = a.this:SetScreenPointByWorld(1, 1, 2)");
    EXPECT_TRUE(Eval<bool>("ok"));
    EXPECT_NEAR(Eval<double>("x"), 270, 0.05);  // pixel 1230 less the canvas centre 960
    EXPECT_NEAR(Eval<double>("y"), 270, 0.05);
    const Vector3 p = canvas->children()[1]->transform.localPosition;
    EXPECT_NEAR(p.x, 270, 0.05f);
    EXPECT_EQ(p.z, 0);
    // No frame is stepped here, so the frame time is set by hand: at speed 100 and 0.1 s the step
    // is 10.
    Engine::Time::deltaTime = 0.1f;
    EXPECT_FALSE(Eval<bool>("a.this:ScreenScreenTowards(100, 50, 0, 0)"));
    EXPECT_EQ(canvas->children()[1]->GetComponent<RectTransform>()->anchoredPosition, (Vector2{10, 0}))
        << "at most speed × the frame time";
}

}  // namespace
}  // namespace Vesk
