/*
 * Registers the multi-line drawer with its two helper types, the second-UV and outline components
 * and the guide mask as Lua classes. Each component has a static Get that goes through FindBelow,
 * so a script reaches it from a game object. Component references are unwrapped with get() on the
 * way out, which hands Lua the component pointer and not the wrapper.
 */
#include "engine/GameObject.h"
#include "engine/RectTransform.h"
#include "fx/DrawMultiLine.h"
#include "fx/GuideMask.h"
#include "fx/OutlineScript.h"
#include "fx/SetImageUV2.h"
#include "fx/bind/BindFx.h"
#include "lua/runtime/Lua.h"

namespace Vesk {

using Engine::GameObject;
using Engine::Vector2;
using Engine::Vector3;

void BindDrawMultiLine(LuaEnv& env) {
    using D = DrawMultiLine;
    LuaClass<D::Line>(env, "Vesk.DrawMultiLine.Line")
        .Constructor<Vector3, Vector3, int>()
        .Field("start", &D::Line::start)
        .Field("to", &D::Line::to)
        .Field("lineTypeIndex", &D::Line::lineTypeIndex);
    LuaClass<D::Matrix4x4>(env, "Vesk.DrawMultiLine.Matrix4x4")
        .Method("Get", &D::Matrix4x4::Get)
        .Method("MultiplyVector", &D::Matrix4x4::MultiplyVector);
    // AddLineByLocalPos and GetMatrixRotateZ are each bound with two lambdas under one name.
    // Lambdas are needed because a plain pointer to an overloaded function is ambiguous and does
    // not carry default arguments, so the call without an angle has to be spelled out.
    LuaClass<D>(env, "Vesk.DrawMultiLine")
        .Base<Engine::Component>()
        .StaticFunction("Get", &FindBelow<D>)
        .Property("rect", [](D& d) { return d.rect.get(); })
        .Property("image", [](D& d) { return d.image.get(); })
        .Field("LineTypeCount", &D::LineTypeCount)
        .Field("LineWidth", &D::LineWidth)
        .Field("lines", &D::lines)
        .Method("AddLineByWorld", &D::AddLineByWorld)
        .Method(
            "AddLineByLocalPos", [](D& d, const Vector3& a, const Vector3& b, int i) { d.AddLineByLocalPos(a, b, i); },
            [](D& d, const Vector2& a, const Vector2& b, int i) { d.AddLineByLocalPos(a, b, i); })
        .Method("ClearLines", &D::ClearLines)
        .Method("RotatePoint", &D::RotatePoint)
        .StaticFunction(
            "GetMatrixRotateZ", [] { return D::GetMatrixRotateZ(); }, [](float a) { return D::GetMatrixRotateZ(a); });
}

void BindSetImageUV2AndOutline(LuaEnv& env) {
    LuaClass<SetImageUV2>(env, "Vesk.SetImageUV2")
        .Base<Engine::Component>()
        .StaticFunction("Get", &FindBelow<SetImageUV2>)
        .Property("image", [](SetImageUV2& s) { return s.image.get(); });
    LuaClass<OutlineScript>(env, "Vesk.OutlineScript")
        .Base<Engine::Component>()
        .StaticFunction("Get", &FindBelow<OutlineScript>)
        .Field("OutlineColor", &OutlineScript::OutlineColor)
        .Field("OutlineWidth", &OutlineScript::OutlineWidth);
}

void BindGuideMask(LuaEnv& env) {
    using M = GuideMask;
    // Builds a getter for whichever component reference it is given, so one lambda serves three
    // properties. The inner lambda copies the member pointer because it outlives this call.
    auto ref = [](Engine::ComponentRef<Engine::RectTransform> M::*field) {
        return [field](M& m) { return (m.*field).get(); };
    };
    // The matching setter stores the raw pointer from Lua in the reference. mTarget is bound
    // without it and so stays read-only for scripts.
    auto set = [](Engine::ComponentRef<Engine::RectTransform> M::*field) {
        return [field](M& m, Engine::RectTransform* r) { m.*field = r; };
    };
    // The second argument of IsRaycastLocationValid is fixed to null here, so scripts pass only
    // the point.
    LuaClass<M>(env, "Vesk.GuideMask")
        .Base<Engine::Graphic>()
        .StaticFunction("Get", &FindBelow<M>)
        .Field("color", &M::color)
        .Property("mTargetArea", ref(&M::mTargetArea), set(&M::mTargetArea))
        .Property("mButton", ref(&M::mButton), set(&M::mButton))
        .Property("mTarget", ref(&M::mTarget))
        .Property("mTargetMin", [](M& m) { return m.mTargetMin; })
        .Property("mTargetMax", [](M& m) { return m.mTargetMax; })
        .Method("Play", &M::Play)
        .Method("Close", &M::Close)
        .Method("IsRaycastLocationValid", [](M& m, const Vector2& p) { return m.IsRaycastLocationValid(p, nullptr); });
}

}  // namespace Vesk
