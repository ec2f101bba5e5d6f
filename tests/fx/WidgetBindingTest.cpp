// What scripts see of the input widgets: fields, callbacks with their arguments, the pointer
// event record, templates, and callbacks that raise.
#include "../lua/HostFixture.h"
#include "engine/GameObject.h"
#include "engine/RectTransform.h"
#include "engine/Template.h"
#include "engine/UI.h"
#include "fx/CommonButton.h"
#include "fx/DragEvent.h"
#include "fx/Joystick.h"
#include "fx/PointerEvent.h"
#include "fx/ScaleButton.h"

namespace Vesk::Test {
namespace {

Engine::PointerEventData At(int pointerId, float x, float y) {
    Engine::PointerEventData e;
    e.pointerId = pointerId;
    e.position = {x, y};
    return e;
}

// Each test builds the pad in C++, hands it to Lua as a global, and lets a script set callbacks or
// read fields. Where events are needed, the widgets' handlers are called directly, without an
// event system. Eval then reads the outcome from globals the script left.
class WidgetBindingTest : public HostFixture {
protected:
    // A pad from a template: a joystick with ring and knob, and a button with every listener.
    std::shared_ptr<Engine::GameObject> Pad() {
        // The handle and backGround paths start at the pad's root, not at the Stick object that
        // carries the joystick.
        auto t = Engine::Template::Parse(R"({"name": "Pad", "components": [{"type": "RectTransform"}],
          "children": [
            {"name": "Stick", "components": [{"type": "RectTransform"}, {"type": "Image"},
               {"type": "Joystick", "handle": "Stick/Ring/Knob", "backGround": "Stick/Ring", "maxRadius": 50,
                "activatedAxis": 2, "dynamic": false}],
             "children": [{"name": "Ring", "components": [{"type": "RectTransform"}, {"type": "Image"}],
                           "children": [{"name": "Knob", "components": [{"type": "RectTransform"}, {"type": "Image"}]}]}]},
            {"name": "Ok", "components": [{"type": "RectTransform"}, {"type": "Image"},
               {"type": "ScaleButton", "ScaleSize": 0.5, "ScaleSmallTime": 0.2}, {"type": "CommonButton"},
               {"type": "PointerEvent"}, {"type": "DragEvent"}]}]})",
                                         "Pad.json");
        auto pad = t->Instantiate(scene);
        // Lua gets a raw pointer; the caller holds the returned owner while its scripts run.
        env().SetGlobal("pad", pad.get());
        return pad;
    }
};

TEST_F(WidgetBindingTest, TemplatesSetTheFieldsScriptsReadAndWrite) {
    auto pad = Pad();
    auto* stick = pad->Find("Stick")->GetComponent<Joystick>();
    ASSERT_NE(stick, nullptr);
    EXPECT_EQ(stick->handle(), &pad->Find("Stick/Ring/Knob")->transform);
    EXPECT_FALSE(pad->Find("Stick")->GetComponent<Engine::Image>()->raycastTarget) << "fixed: only the knob";
    EXPECT_TRUE(pad->Find("Stick/Ring/Knob")->GetComponent<Engine::Image>()->raycastTarget);
    // The script assigns globals so that Eval can read them later. Get(pad) finds the joystick
    // although it sits on a child. Reading comes before writing: radius keeps the template's 50
    // while the field itself ends at 80.
    Run(R"(
        local s = Vesk.Joystick.Get(pad)
        radius, axes, dynamic, held = s.maxRadius, s.activatedAxis, s.DynamicJoystick, s.IsDraging
        finger, knob = s.fingerId, s.handle.gameObject.name
        s.DynamicJoystick = true
        s.maxRadius = 80
        s.activatedAxis = Vesk.Direction.Horizontal | Vesk.Direction.Vertical
        local b = Vesk.ScaleButton.Get(pad:Find("Ok"))
        size, small, revert = b.ScaleSize, b.ScaleSmallTime, b.ScaleRevertTime
        local c = Vesk.CommonButton.Get(pad:Find("Ok"))
        local C = Vesk.CommonButton
        fade, hover, click, group = C.FadeTime, C.OnHoverAlpha, C.OnClickAlpha, c.mCanvasGroup.alpha
    )");
    EXPECT_FLOAT_EQ(Eval<float>("return radius"), 50);
    EXPECT_EQ(Eval<int>("return axes"), 2);
    EXPECT_FALSE(Eval<bool>("return dynamic"));
    EXPECT_FALSE(Eval<bool>("return held"));
    EXPECT_EQ(Eval<int64_t>("return finger"), Joystick::kNoFinger);
    EXPECT_EQ(Eval<std::string>("return knob"), "Knob");
    EXPECT_TRUE(stick->DynamicJoystick());
    EXPECT_FLOAT_EQ(stick->maxRadius, 80);
    // The two directions combine as flags to 3, where the template had 2.
    EXPECT_EQ(stick->activatedAxis, 3);
    EXPECT_FLOAT_EQ(Eval<float>("return size"), 0.5f);
    EXPECT_FLOAT_EQ(Eval<float>("return small"), 0.2f);
    // The template does not set this one, so the default shows.
    EXPECT_FLOAT_EQ(Eval<float>("return revert"), 0.1f);
    EXPECT_FLOAT_EQ(Eval<float>("return fade"), 0.3f);
    EXPECT_FLOAT_EQ(Eval<float>("return hover"), 0.7f);
    EXPECT_FLOAT_EQ(Eval<float>("return click"), 0.6f);
    EXPECT_FLOAT_EQ(Eval<float>("return group"), 1.0f);
}

TEST_F(WidgetBindingTest, CallbacksGetTheirArgumentsInOrder) {
    auto pad = Pad();
    // The callbacks append one line per call to calls, so the single comparison at the end covers
    // arguments, order and number of calls.
    Run(R"(
        calls = {}
        local function add(s) calls[#calls + 1] = s end
        local s = Vesk.Joystick.Get(pad)
        s.OnPointerDown = function(a, d) add(string.format("down %g %g", a, d)) end
        s.OnValueChanged = function(a, d) add(string.format("value %g %g", a, d)) end
        s.OnPointerUp = function(a, d) add(string.format("up %g %g", a, d)) end
        local ok = pad:Find("Ok")
        local p, g = Vesk.PointerEvent.Get(ok), Vesk.DragEvent.Get(ok)
        local function event(name)
            return function(e, go)
                add(string.format("%s %s id=%d at=%g,%g press=%g button=%d drag=%s clicks=%d enter=%s", name, go.name,
                    e.pointerId, e.position.x, e.position.y, e.pressPosition.x, e.button, tostring(e.dragging),
                    e.clickCount, e.pointerEnter and e.pointerEnter.name or "nil"))
            end
        end
        p.PointEnterDelegate, p.PointDownDelegate = event("enter"), event("down")
        p.PointUpDelegate, p.PointerExitDelegate = event("up"), event("exit")
        g.OnDragBeginDelegate, g.OnDragDelegate, g.OnDragEndDelegate = event("begin"), event("drag"), event("end")
        Vesk.CommonButton.Get(ok).mOnClick:AddListener(function() add("click") end)
        set = p.PointDownDelegate
    )");
    EXPECT_TRUE(Eval<bool>("return set"));
    auto* stick = pad->Find("Stick")->GetComponent<Joystick>();
    // As a dynamic stick it measures from the press point. From (10, 10) to (10, 40) is 30 units
    // straight up, which is angle 0, and 30 / 50 of maxRadius gives 0.6.
    stick->SetDynamicJoystick(true);
    auto press = At(0, 10, 10);
    stick->OnPointerDown(press);
    auto drag = At(0, 10, 40);
    stick->OnDrag(drag);
    // OnDrag records the pull and Update reports it, which is why one value line appears between
    // down and up.
    stick->Update();
    stick->OnPointerUp(drag);

    auto* ok = pad->Find("Ok");
    // Pointer -2 reaches the script as button 1, and pointer -1 as button 0.
    auto e = At(-2, 7, 8);
    e.pressPosition = {5, 6};
    e.pointerEnter = ok;
    e.clickCount = 2;
    ok->GetComponent<PointerEvent>()->OnPointerEnter(e);
    e.pointerId = -1;
    // Calls the handlers in component order. CommonButton comes before PointerEvent in the
    // template and clicks on the press, not on the release, so click precedes down in the list.
    for (auto* c : ok->GetComponents<Engine::IPointerDownHandler>()) c->OnPointerDown(e);
    e.dragging = true;
    auto* d = ok->GetComponent<DragEvent>();
    d->OnBeginDrag(e);
    d->OnDrag(e);
    d->OnEndDrag(e);
    // A null object arrives in Lua as nil, which the script's guard prints.
    e.pointerEnter = nullptr;
    ok->GetComponent<PointerEvent>()->OnPointerUp(e);
    ok->GetComponent<PointerEvent>()->OnPointerExit(e);
    // The doubled backslash passes the escape on to Lua, which turns it into a line break.
    EXPECT_EQ(Eval<std::string>("return table.concat(calls, '\\n')"),
              "down 0 0\n"
              "value 0 0.6\n"
              "up 0 0\n"
              "enter Ok id=-2 at=7,8 press=5 button=1 drag=false clicks=2 enter=Ok\n"
              "click\n"
              "down Ok id=-1 at=7,8 press=5 button=0 drag=false clicks=2 enter=Ok\n"
              "begin Ok id=-1 at=7,8 press=5 button=0 drag=true clicks=2 enter=Ok\n"
              "drag Ok id=-1 at=7,8 press=5 button=0 drag=true clicks=2 enter=Ok\n"
              "end Ok id=-1 at=7,8 press=5 button=0 drag=true clicks=2 enter=Ok\n"
              "up Ok id=-1 at=7,8 press=5 button=0 drag=true clicks=2 enter=nil\n"
              "exit Ok id=-1 at=7,8 press=5 button=0 drag=true clicks=2 enter=nil");
}

// An error raised in Lua must stop at the callback: the C++ handler returns normally, later
// listeners of the same event run, and the widget keeps its state.
TEST_F(WidgetBindingTest, ARaisingCallbackIsReportedWithItsLineAndTheNextOneRuns) {
    auto pad = Pad();
    Run(R"(
        ran = {}
        local ok = pad:Find("Ok")
        local p = Vesk.PointerEvent.Get(ok)
        p.PointDownDelegate = function(e, go)
            kept = e
            error("no shop today")
        end
        Vesk.CommonButton.Get(ok).mOnClick:AddListener(function() error("click broke") end)
        Vesk.CommonButton.Get(ok).mOnClick:AddListener(function() ran[#ran + 1] = "second listener" end)
        Vesk.Joystick.Get(pad).OnPointerDown = function() error("stick broke") end
        Vesk.Joystick.Get(pad).OnPointerUp = function() ran[#ran + 1] = "up" end
    )");
    auto* ok = pad->Find("Ok");
    auto e = At(-1, 1, 1);
    ok->GetComponent<PointerEvent>()->OnPointerDown(e);
    ok->GetComponent<CommonButton>()->OnPointerDown(e);
    auto* stick = pad->Find("Stick")->GetComponent<Joystick>();
    stick->OnPointerDown(e);
    // The stick took the press although its callback raised; a release without a press of its own
    // would not be reported.
    stick->OnPointerUp(e);
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Error, "test:7: no shop today"));
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Error, "test:9: click broke"));
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Error, "test:11: stick broke"));
    EXPECT_EQ(Eval<std::string>("return table.concat(ran, ',')"), "second listener,up");
    // The C++ record e is still alive here, so the refusal comes from the binding, which ends the
    // script's access after the call.
    EXPECT_EQ(Eval<std::string>("local ok, err = pcall(function() return kept.position end) return tostring(ok)"),
              "false")
        << "the event record is lent for the call only";
}

TEST_F(WidgetBindingTest, WrongValuesAreRefusedAndNilClearsACallback) {
    auto pad = Pad();
    // A value of the wrong type raises at the assignment, where pcall catches it; nil is accepted
    // and removes the callback. OnPointerDown gets a real function before Clear, so an empty field
    // afterwards is Clear's doing.
    Run(R"(
        local s = Vesk.Joystick.Get(pad)
        s.OnValueChanged = function() end
        s.OnValueChanged = nil
        cleared = not s.OnValueChanged
        ok1 = pcall(function() s.OnPointerDown = 5 end)
        ok2 = pcall(function() Vesk.PointerEvent.Get(pad:Find("Ok")).PointUpDelegate = "x" end)
        s.OnPointerDown = function() end
        s:Clear()
        afterClear = s.OnPointerDown
    )");
    EXPECT_TRUE(Eval<bool>("return cleared"));
    EXPECT_FALSE(Eval<bool>("return ok1"));
    EXPECT_FALSE(Eval<bool>("return ok2"));
    EXPECT_FALSE(Eval<bool>("return afterClear"));
}

}  // namespace
}  // namespace Vesk::Test
