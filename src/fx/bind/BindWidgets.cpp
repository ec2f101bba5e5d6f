// The input widgets and the pointer event record as Lua sees them.
#include <memory>

#include "engine/GameObject.h"
#include "engine/PointerEvents.h"
#include "fx/CommonButton.h"
#include "fx/DragEvent.h"
#include "fx/Joystick.h"
#include "fx/PointerEvent.h"
#include "fx/ScaleButton.h"
#include "fx/WidgetTemplates.h"
#include "fx/bind/BindFx.h"
#include "lua/bind/BindSupport.h"
#include "lua/bind/LuaBindings.h"
#include "lua/runtime/Lua.h"

namespace Vesk {

using Engine::GameObject;
using Engine::PointerEventData;

namespace {

// A Lua function as a pointer callback: the event record is lent for the call only, and an
// error is reported with the script's place without stopping the event system.
std::function<void(PointerEventData&, GameObject*)> EventCallback(LuaFunction fn) {
    // Nil becomes an empty std::function, so assigning nil clears the slot and the property then
    // reads false.
    if (fn.IsNil()) return {};
    return [fn = std::move(fn)](PointerEventData& e, GameObject* go) {
        // A new token is made for each event and this block gives up its share when the call ends.
        // It travels with the address of the record because the record belongs to the caller, and
        // a script may keep the value it was handed for longer than that.
        auto token = std::make_shared<char>(0);
        try {
            fn.Call(LuaScoped<PointerEventData>{&e, token}, go);
        } catch (const std::exception& ex) {
            ReportCallbackError(ex);
        }
    };
}

// A property of a pointer callback member: reads as whether it is set, takes a function or nil.
template <class C, class M>
auto EventProperty(LuaClass<C>& cls, const char* name, M C::*member) {
    // The getter can only answer with a boolean, since the stored std::function wraps the Lua
    // function and does not give it back. Assigning replaces the earlier callback; there is one
    // per member, not a list.
    cls.Property(
        name, [member](C& c) { return static_cast<bool>(c.*member); },
        [member](C& c, LuaFunction fn) { c.*member = EventCallback(std::move(fn)); });
}

// Works like EventProperty, but for joystick callbacks, which receive two floats. Plain numbers
// need no loan, so ReportingCallback is enough and no token is involved.
template <class M>
void StickCallback(LuaClass<Joystick>& cls, const char* name, M Joystick::*member) {
    cls.Property(
        name, [member](Joystick& j) { return static_cast<bool>(j.*member); },
        [member](Joystick& j, LuaFunction fn) { j.*member = ReportingCallback<float, float>(std::move(fn)); });
}

void BindPointerEventData(LuaEnv& env) {
    using E = PointerEventData;
    // The record is read-only for scripts, as each entry has just a getter. The button is
    // converted to an integer on the way out.
    LuaClass<E>(env, "Vesk.Engine.PointerEventData")
        .Property("position", [](E& e) { return e.position; })
        .Property("delta", [](E& e) { return e.delta; })
        .Property("pressPosition", [](E& e) { return e.pressPosition; })
        .Property("pointerId", [](E& e) { return e.pointerId; })
        .Property("button", [](E& e) { return static_cast<int>(e.button()); })
        .Property("dragging", [](E& e) { return e.dragging; })
        .Property("clickCount", [](E& e) { return e.clickCount; })
        .Property("pointerEnter", [](E& e) { return e.pointerEnter; })
        .Property("pointerPress", [](E& e) { return e.pointerPress; })
        .Property("pointerDrag", [](E& e) { return e.pointerDrag; });
    LuaEnum<Engine::PointerButton>(env, "Vesk.Engine.PointerButton",
                                   {{"Left", Engine::PointerButton::Left},
                                    {"Right", Engine::PointerButton::Right},
                                    {"Middle", Engine::PointerButton::Middle}});
}

void BindJoystick(LuaEnv& env) {
    LuaEnum<Direction>(env, "Vesk.Direction",
                       {{"Horizontal", Direction::Horizontal}, {"Vertical", Direction::Vertical}});
    using J = Joystick;
    // The class object is kept in a named variable so that StickCallback can add the three
    // callbacks to it after the chained calls.
    LuaClass<J> cls(env, "Vesk.Joystick");
    cls.Base<Engine::Component>()
        .StaticFunction("Get", &FindBelow<J>)
        .Constant("NoFinger", static_cast<int64_t>(J::kNoFinger))
        .Field("maxRadius", &J::maxRadius)
        .Field("activatedAxis", &J::activatedAxis)
        .Field("backGroundOriginLocalPostion", &J::backGroundOriginLocalPostion)
        .Property("pointerDownPosition", [](J& j) { return j.pointerDownPosition; })
        .Property("fingerId", [](J& j) { return j.fingerId; })
        .Property("IsDraging", &J::IsDraging)
        .Property("DynamicJoystick", &J::DynamicJoystick, &J::SetDynamicJoystick)
        .Property(
            "handle", [](J& j) { return TransformHandle(j.handle()); },
            [](J& j, Engine::Transform* t) { j.SetHandle(t); })
        .Property(
            "backGround", [](J& j) { return TransformHandle(j.backGround()); },
            [](J& j, Engine::Transform* t) { j.SetBackGround(t); })
        .Method("Clear", &J::Clear);
    // The Lua names begin with a capital letter while the C++ members do not, so the two spellings
    // must be kept apart when a callback is added or renamed.
    StickCallback(cls, "OnValueChanged", &J::onValueChanged);
    StickCallback(cls, "OnPointerDown", &J::onPointerDown);
    StickCallback(cls, "OnPointerUp", &J::onPointerUp);
}

void BindButtons(LuaEnv& env) {
    LuaClass<ScaleButton>(env, "Vesk.ScaleButton")
        .Base<Engine::Component>()
        .StaticFunction("Get", &FindBelow<ScaleButton>)
        .Field("ScaleSize", &ScaleButton::ScaleSize)
        .Field("ScaleSmallTime", &ScaleButton::ScaleSmallTime)
        .Field("ScaleRevertTime", &ScaleButton::ScaleRevertTime)
        .Property(
            "interactable", [](ScaleButton& b) { return b.interactable; },
            [](ScaleButton& b, bool v) { b.interactable = v; })
        .Method("Click", [](ScaleButton& b) { return b.Click(); })
        .Method("AddClickListener",
                [](ScaleButton& b, std::function<void()> f) {
                    // Listeners are appended, so adding the same function twice stores it twice.
                    // An empty function is dropped, because calling an empty std::function throws
                    // std::bad_function_call.
                    if (f) b.onClick.push_back(std::move(f));
                })
        .Property("isPointerDown", [](ScaleButton& b) { return b.isPointerDown(); })
        .Property("isPointerInside", [](ScaleButton& b) { return b.isPointerInside(); });
    LuaClass<ButtonEvent>(env, "Vesk.ButtonEvent")
        .Method("AddListener",
                [](ButtonEvent& e, LuaFunction fn) {
                    // The wrapper is a local, so the listener captures its own copy and stays
                    // valid after this lambda returns.
                    auto cb = ReportingCallback<>(std::move(fn));
                    e.AddListener([cb] { cb(); });
                })
        .Method("RemoveAllListeners", &ButtonEvent::RemoveAllListeners)
        .Method("Invoke", &ButtonEvent::Invoke)
        .Property("Count", &ButtonEvent::Count);
    // The event is a member inside the button, so it is handed out as a shared_ptr that points at
    // the member but shares ownership of the button. A script that holds on to mOnClick thus keeps
    // the whole button object in memory and its pointer cannot dangle. The button must already be
    // owned by a shared_ptr; otherwise shared_from_this throws std::bad_weak_ptr.
    auto list = [](ButtonEvent CommonButton::*member) {
        return [member](CommonButton& b) { return std::shared_ptr<ButtonEvent>(b.shared_from_this(), &(b.*member)); };
    };
    LuaClass<CommonButton>(env, "Vesk.CommonButton")
        .Base<Engine::Component>()
        .StaticFunction("Get", &FindBelow<CommonButton>)
        .Constant("FadeTime", CommonButton::FadeTime)
        .Constant("OnHoverAlpha", CommonButton::OnHoverAlpha)
        .Constant("OnClickAlpha", CommonButton::OnClickAlpha)
        .Property("mOnHover", list(&CommonButton::mOnHover))
        .Property("mOnClick", list(&CommonButton::mOnClick))
        .Property("mCanvasGroup", [](CommonButton& b) { return b.mCanvasGroup.get(); });
}

void BindPointerAndDragEvents(LuaEnv& env) {
    LuaClass<PointerEvent> pointer(env, "Vesk.PointerEvent");
    pointer.Base<Engine::Component>().StaticFunction("Get", &FindBelow<PointerEvent>);
    // The names vary between Point and Pointer, in the C++ members and the Lua properties alike.
    // Scripts depend on the exact spelling, so evening them out here would break them.
    EventProperty(pointer, "PointEnterDelegate", &PointerEvent::PointEnterDelegate);
    EventProperty(pointer, "PointerExitDelegate", &PointerEvent::PointerExitDelegate);
    EventProperty(pointer, "PointDownDelegate", &PointerEvent::PointDownDelegate);
    EventProperty(pointer, "PointUpDelegate", &PointerEvent::PointUpDelegate);
    LuaClass<DragEvent> drag(env, "Vesk.DragEvent");
    drag.Base<Engine::Component>().StaticFunction("Get", &FindBelow<DragEvent>);
    EventProperty(drag, "OnDragBeginDelegate", &DragEvent::OnDragBeginDelegate);
    EventProperty(drag, "OnDragDelegate", &DragEvent::OnDragDelegate);
    EventProperty(drag, "OnDragEndDelegate", &DragEvent::OnDragEndDelegate);
}

}  // namespace

void BindWidgets(LuaEnv& env) {
    // A binder takes part only if it is in this list, so a new one must be added here as well. The
    // template readers are installed by a separate call that does not take the environment.
    RegisterAll(env, {BindPointerEventData, BindJoystick, BindButtons, BindPointerAndDragEvents});
    InstallWidgetTemplates();
}

}  // namespace Vesk
