// Vesk.Tools: the scene and geometry helpers. Where a member takes "a scene object or a
// transform", Lua may pass a scene object, a transform or any component of the object; a UI
// rectangle may also be given as its object or transform. What C# returns through out
// parameters comes back as further results: `local ok, x, y = Vesk.Tools.WorldToUILocalPoint(...)`.
#include "engine/ParticleSystem.h"
#include "lua/bind/LuaBindings.h"
#include "util/bind/BindTools.h"
#include "util/bind/BindToolsStack.h"

namespace Vesk {

using namespace Engine;

namespace {

// A scene object, transform or component, as the transform of its object.
struct SceneNode {
    // Borrowed, not owned. Stack<SceneNode>::Get throws rather than return a null here, so the
    // bindings dereference it without a check.
    Transform* t;
    Transform& operator*() const { return *t; }
    // Relies on the transform being attached to an object; the pointer is dereferenced unchecked.
    GameObject& object() const { return *t->gameObject(); }
};

// A UI rectangle, or an object (transform, component) that carries one.
struct UIRect {
    // Borrowed and non-null when it comes from Stack<UIRect>::Get, which throws if no rectangle is
    // found.
    RectTransform* r;
};

// Resolves the three accepted argument forms to one transform, and gives nullptr for anything else
// so that each caller can raise an error with its own wording.
Transform* NodeAt(lua_State* L, int i) {
    if (LuaDetail::IsObject<Transform>(L, i)) return &Stack<Transform>::Get(L, i);
    if (LuaDetail::IsObject<GameObject>(L, i)) return &Stack<GameObject>::Get(L, i).transform;
    // A component may have no object; that case falls through to nullptr like an argument of the
    // wrong type.
    if (LuaDetail::IsObject<Component>(L, i))
        if (GameObject* go = Stack<Component>::Get(L, i).gameObject()) return &go->transform;
    return nullptr;
}

// Layer masks are 32 bits; 0xFFFFFFFF and -1 both mean every layer.
int32_t Mask(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace

template <>
struct Stack<SceneNode> {
    static SceneNode Get(lua_State* L, int i) {
        // All SceneNode arguments pass through here, so a wrong argument is reported with its
        // index before the bound helper runs.
        Transform* t = NodeAt(L, i);
        if (!t) LuaDetail::ThrowExpected(L, i, "scene object or transform");
        return {t};
    }
    // Tests the type alone and raises no error. A component without an object passes this test and
    // is then refused by Get.
    static bool Is(lua_State* L, int i) {
        return LuaDetail::IsObject<Transform>(L, i) || LuaDetail::IsObject<GameObject>(L, i) ||
               LuaDetail::IsObject<Component>(L, i);
    }
};

template <>
struct Stack<UIRect> {
    static UIRect Get(lua_State* L, int i) {
        // A rectangle passed directly is used as it is; anything else goes through its object, so
        // a script can hand over a button component and have the rectangle on the same object
        // used.
        if (LuaDetail::IsObject<RectTransform>(L, i)) return {&Stack<RectTransform>::Get(L, i)};
        Transform* t = NodeAt(L, i);
        // A null transform skips the component lookup, so a wrong argument and an object without a
        // rectangle end in the same error below.
        auto* r = t ? t->gameObject()->GetComponent<RectTransform>() : nullptr;
        if (!r) LuaDetail::ThrowExpected(L, i, "UI rectangle");
        return {r};
    }
    // Wider than Get on purpose of the accepted forms: an object without a RectTransform passes
    // here, and Get then raises the "UI rectangle" error.
    static bool Is(lua_State* L, int i) { return Stack<SceneNode>::Is(L, i); }
};

template <>
struct Stack<Tools::EngineObject> {
    static Tools::EngineObject Get(lua_State* L, int i) {
        // Nil becomes an empty EngineObject instead of an error, which lets IsNull and the _null
        // setter accept nil.
        if (lua_isnoneornil(L, i)) return {};
        LuaDetail::ObjectBox* box = LuaDetail::ToBox(L, i);
        if (!box) LuaDetail::ThrowExpected(L, i, "engine object");
        // Must come before the typed reads below, which take pointers or references to the object.
        // A box whose object is gone becomes the Destroyed() value, so IsNull can be asked about
        // it without touching the object.
        if (!box->Live()) return Tools::EngineObject::Destroyed();
        if (LuaDetail::IsObject<GameObject>(L, i)) return &Stack<GameObject>::Get(L, i);
        if (LuaDetail::IsObject<Component>(L, i)) return &Stack<Component>::Get(L, i);
        // Scene objects and components are passed on as plain pointers, while other engine objects
        // are passed as a shared_ptr that shares ownership. The general Object test comes last so
        // that the two specific forms are tried first.
        if (LuaDetail::IsObject<Object>(L, i)) return Stack<std::shared_ptr<Object>>::Get(L, i);
        LuaDetail::ThrowExpected(L, i, "engine object");
    }
    // The reverse of Get: the object is pushed under the type that matches the form it is held in.
    // A value that is neither a scene object nor a component takes the last branch and is pushed
    // as whatever asset() returns.
    static void Push(lua_State* L, const Tools::EngineObject& o) {
        if (auto* go = o.gameObject())
            Stack<GameObject*>::Push(L, go);
        else if (auto* c = o.component())
            Stack<Component*>::Push(L, c);
        else
            Stack<std::shared_ptr<Object>>::Push(L, o.asset());
    }
    // Nil counts as a match, in step with Get, which turns it into an empty value.
    static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || LuaDetail::ToBox(L, i) != nullptr; }
};

namespace {

// The class named by `type` (a bound class table, or its dotted name or last part of it).
const LuaDetail::ClassInfo* ClassOf(LuaArg type) {
    lua_State* L = type.L;
    auto* core = LuaDetail::CoreOf(L);
    if (type.type() == LUA_TTABLE) {
        // A class table is recognised by identity: each class keeps its statics table in the
        // registry, and the argument must be that same table. A copy with equal contents is not
        // accepted.
        for (auto& [index, info] : core->classes) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, info->statics);
            const bool same = lua_rawequal(L, -1, type.index);
            // Popped before the result is tested, so the stack is level on both the early return
            // and the next round.
            lua_pop(L, 1);
            if (same) return info.get();
        }
        throw std::invalid_argument("the given table is not a bound class");
    }
    // Checks for a real string, so a number is refused rather than converted to a name.
    if (type.type() != LUA_TSTRING) LuaDetail::ThrowExpected(L, type.index, "class table or class name");
    std::string_view name = lua_tostring(L, type.index);
    // Gives the part after the last dot: "A.B.Image" becomes "Image". Without a dot find_last_of
    // returns npos, and npos + 1 wraps to 0, so the whole name is kept.
    const auto last = [](std::string_view n) { return n.substr(n.find_last_of('.') + 1); };
    for (auto& [index, info] : core->classes)
        if (info->name == name || last(info->name) == last(name)) return info.get();
    throw std::invalid_argument("no class is named '" + std::string(name) + "'");
}

// The first component of `go` that is of the class `want` (or derives from it).
Component* ComponentOf(lua_State* L, const GameObject& go, const LuaDetail::ClassInfo* want) {
    for (auto& c : go.components()) {
        // Destroyed components can still be in the list and must not be handed to a script.
        if (c->IsDestroyed()) continue;
        // typeid on a reference to a polymorphic object gives its run-time class, so a component
        // stored as a Component pointer is looked up as what it really is.
        const Component& component = *c;
        const LuaDetail::ClassInfo* cls = LuaDetail::FindClass(L, typeid(component));
        // The dynamic_cast to void* yields the address of the complete object, which is what
        // belongs with cls, the run-time class; CastTo then tests whether that class leads to the
        // wanted one. A component whose class is not registered has no cls and is passed over.
        if (cls && LuaDetail::CastTo(cls, dynamic_cast<void*>(c.get()), want)) return c.get();
    }
    return nullptr;
}

Component* ChildComponent(Transform* findTrans, const std::string& uri, LuaArg type, std::optional<bool> isLog) {
    // Resolved before the null check, so an unknown class raises an error even when there is no
    // transform to search from.
    const LuaDetail::ClassInfo* want = ClassOf(type);
    if (!findTrans) return nullptr;
    // isLog counts as true when the script leaves it out. A child that is not found gives nullptr,
    // as does a child without a matching component.
    GameObject* go = Tools::FindChild(*findTrans, uri, isLog.value_or(true));
    return go ? ComponentOf(type.L, *go, want) : nullptr;
}

void BindToolsSceneObjects(LuaEnv& env) {
    using OptText = std::optional<std::string>;
    LuaStatics(env, kTools)
        .StaticProperty(
            "_null", [] { return Tools::_null; }, [](const Tools::EngineObject& o) { Tools::_null = o; })
        .StaticProperty("CacheShaders", [] { return Tools::CacheShaders; })
        .StaticFunction("IsNull", [](const Tools::EngineObject& obj) { return Tools::IsNull(obj); })
        .StaticFunction("FindShader", [](const std::string& name) { return Tools::FindShader(name); })
        .StaticFunction("SetLayer", [](SceneNode go, int32_t layer) { Tools::SetLayer(go.object(), layer); })
        .StaticFunction(
            "GetChildComponent",
            [](SceneNode t, const std::string& uri, LuaArg type, std::optional<bool> isLog) {
                // The form with the node first. It needs a valid node, since SceneNode cannot be
                // read from nil.
                return ChildComponent(t.t, uri, type, isLog);
            },
            [](const std::string& uri, std::optional<SceneNode> t, LuaArg type, std::optional<bool> isLog) {
                // The form with the path first. Here the node is optional, and a nil one gives a
                // null transform, for which ChildComponent returns nullptr.
                return ChildComponent(t ? t->t : nullptr, uri, type, isLog);
            })
        .StaticFunction("DFSFindObject",
                        [](SceneNode parent, const std::string& name) { return Tools::DFSFindObject(*parent, name); })
        .StaticFunction("GetSceneNode",
                        [](const std::string& name, SceneNode t, std::optional<bool> isLog) {
                            // As in GetChildComponent, leaving out isLog means true.
                            return Tools::GetSceneNode(name, *t, isLog.value_or(true));
                        })
        .StaticFunction("DestroySceneNodeChildren", [](SceneNode go) { Tools::DestroySceneNodeChildren(go.object()); })
        .StaticFunction("SetActive",
                        [](SceneNode t, bool value, const OptText& child) {
                            // Tests whether a name was given, not whether it has content: an empty
                            // string still selects the overload that takes a child.
                            if (child)
                                Tools::SetActive(*t, value, std::string_view(*child));
                            else
                                Tools::SetActive(*t, value);
                        })
        .StaticFunction("SetActiveByTransform", [](SceneNode t, bool v) { Tools::SetActiveByTransform(*t, v); })
        .StaticFunction("GetRootPathName", [](SceneNode t) { return Tools::GetRootPathName(*t); })
        .StaticFunction("SetStaticRecursively", [](SceneNode go) { Tools::SetStaticRecursively(go.object()); });
}

// Gives the optional flags their defaults on the Lua side, since the Tools calls receive a plain
// bool for each. In SetParent and ResetTransform, pos and rot are false and scale is true when
// left out; the trailing w of the setters is false.
void BindToolsSceneTransforms(LuaEnv& env) {
    using B = std::optional<bool>;
    LuaStatics(env, kTools)
        .StaticFunction(
            "SetParent",
            [](SceneNode c, B stays, B pos, B rot, B scale) {
                // The first SetParent form has one node and a flag in second place, where the
                // other form has a second node; that argument tells them apart. The flag defaults
                // to true.
                Tools::SetParent(*c, stays.value_or(true), pos.value_or(false), rot.value_or(false),
                                 scale.value_or(true));
            },
            [](SceneNode c, SceneNode p, B pos, B rot, B scale) {
                // With two nodes there is no stays flag, so a script's third argument is pos here
                // but also pos in the first form, which keeps the later positions aligned.
                Tools::SetParent(*c, *p, pos.value_or(false), rot.value_or(false), scale.value_or(true));
            })
        .StaticFunction("ResetTransform",
                        [](SceneNode t, B pos, B rot, B scale) {
                            Tools::ResetTransform(*t, pos.value_or(false), rot.value_or(false), scale.value_or(true));
                        })
        .StaticFunction("CopyTransformToTarget", [](SceneNode s, SceneNode t) { Tools::CopyTransformToTarget(*s, *t); })
        .StaticFunction("SetPosition", [](SceneNode t, float x, float y, float z,
                                          B w) { Tools::SetPosition(*t, x, y, z, w.value_or(false)); })
        .StaticFunction("AddPosition", [](SceneNode t, float x, float y, float z,
                                          B w) { Tools::AddPosition(*t, x, y, z, w.value_or(false)); })
        .StaticFunction("SetForward", [](SceneNode t, float x, float y, float z) { Tools::SetForward(*t, x, y, z); })
        .StaticFunction("SetEuler", [](SceneNode t, float x, float y, float z,
                                       B w) { Tools::SetEuler(*t, x, y, z, w.value_or(false)); })
        .StaticFunction("AddEuler", [](SceneNode t, float x, float y, float z,
                                       B w) { Tools::AddEuler(*t, x, y, z, w.value_or(false)); })
        .StaticFunction("SetQuaternion", [](SceneNode t, float x, float y, float z, float qw,
                                            B w) { Tools::SetQuaternion(*t, x, y, z, qw, w.value_or(false)); })
        .StaticFunction("SetScale", [](SceneNode t, float x, float y, float z) { Tools::SetScale(*t, x, y, z); })
        .StaticFunction("AddScale", [](SceneNode t, float x, float y, float z) { Tools::AddScale(*t, x, y, z); })
        .StaticFunction("LookAt", [](SceneNode t, float x, float y, float z) { Tools::LookAt(*t, x, y, z); })
        .StaticFunction("LookAtWorldUp", [](SceneNode t, float x, float y, float z, float ux, float uy,
                                            float uz) { Tools::LookAtWorldUp(*t, x, y, z, ux, uy, uz); })
        .StaticFunction("RotateAround", [](SceneNode t, float cx, float cy, float cz, float speed, float ax, float ay,
                                           float az) { Tools::RotateAround(*t, cx, cy, cz, speed, ax, ay, az); })
        .StaticFunction("RotateUpAround", [](SceneNode t, float cx, float cy, float cz,
                                             float speed) { Tools::RotateUpAround(*t, cx, cy, cz, speed); })
        .StaticFunction("RotateRightAround", [](SceneNode t, float cx, float cy, float cz,
                                                float speed) { Tools::RotateRightAround(*t, cx, cy, cz, speed); })
        .StaticFunction("SetRigidPosition", &Tools::SetRigidPosition)
        .StaticFunction("SetRigidEuler", &Tools::SetRigidEuler);
}

void BindToolsSceneRects(LuaEnv& env) {
    using Setter = void (*)(RectTransform&, float, float);
    // Wraps a two-float setter so that Lua can pass any form UIRect accepts. Setter spells out the
    // exact signature, which also picks the right function if the name is overloaded. f is
    // captured by value because it is a parameter of the factory and is gone when a script calls
    // the wrapper.
    auto two = [](Setter f) { return [f](UIRect r, float x, float y) { f(*r.r, x, y); }; };
    using P = std::optional<float>;
    LuaStatics(env, kTools)
        .StaticFunction("SetAnchorPosition", two(&Tools::SetAnchorPosition))
        .StaticFunction("AddAnchorPosition", two(&Tools::AddAnchorPosition))
        .StaticFunction("SetAnchorPosition3D",
                        [](UIRect r, float x, float y, float z) { Tools::SetAnchorPosition3D(*r.r, x, y, z); })
        .StaticFunction("SetAnchorMin", two(&Tools::SetAnchorMin))
        .StaticFunction("SetAnchorMax", two(&Tools::SetAnchorMax))
        .StaticFunction("SetPivot", two(&Tools::SetPivot))
        .StaticFunction("SetSizeDelta", two(&Tools::SetSizeDelta))
        .StaticFunction("AddSizeDelta", two(&Tools::AddSizeDelta))
        .StaticFunction("MoveTowards", [](SceneNode t, float step, float x, float y, float z,
                                          P p) { return Tools::MoveTowards(*t, step, x, y, z, p.value_or(0.001f)); })
        .StaticFunction("ScreenScreenTowards",
                        [](UIRect r, float speed, float x, float y, float z, P p) {
                            // The last argument defaults to 0.001 here, in MoveTowards and in
                            // V3_MoveTowards, but to 0.01 in ForwardTowards.
                            return Tools::ScreenScreenTowards(*r.r, speed, x, y, z, p.value_or(0.001f));
                        })
        .StaticFunction("ForwardTowards",
                        [](SceneNode t, float step, float x, float y, float z, P p) {
                            return Tools::ForwardTowards(*t, step, x, y, z, p.value_or(0.01f));
                        })
        .StaticFunction("V3_MoveTowards", [](float x, float y, float z, float step, float dx, float dy, float dz, P p) {
            // C++ returns the new point through references, so locals receive it and the tuple
            // hands the script four results: done first, then the three coordinates.
            float fx = 0, fy = 0, fz = 0;
            const bool done = Tools::V3_MoveTowards(x, y, z, step, dx, dy, dz, fx, fy, fz, p.value_or(0.001f));
            return std::tuple{done, fx, fy, fz};
        });
}

void BindToolsSceneRender(LuaEnv& env) {
    LuaStatics(env, kTools)
        .StaticFunction("ScaleParticleSystem",
                        [](SceneNode go, float s) { Tools::ScaleParticleSystem(go.object(), s); })
        .StaticFunction("SetParticleSystemRenderQueue",
                        [](SceneNode parent, std::optional<int32_t> q) {
                            // A script that omits the queue gets 3900; a value it passes is
                            // forwarded unchanged.
                            Tools::SetParticleSystemRenderQueue(*parent, q.value_or(3900));
                        })
        .StaticFunction(
            "SetParticleSystemRenderSortOrder",
            [](SceneNode parent, int32_t order) { return Tools::SetParticleSystemRenderSortOrder(*parent, order); })
        .StaticFunction(
            "AdjustCollidersCenterZ",
            [](SceneNode go, std::optional<float> z) { Tools::AdjustCollidersCenterZ(go.object(), z.value_or(0.0f)); })
        .StaticFunction("IsPointerOverUIObject", &Tools::IsPointerOverUIObject)
        .StaticFunction("WorldToUILocalPoint",
                        [](float x, float y, float z, const Camera& world, const Camera* ui, UIRect parent) {
                            // Both start at 0, so the script gets defined numbers even if the
                            // conversion fails without writing them. The script should test the
                            // first result before using the other two. The ui camera is a pointer
                            // and may be null, while world is a reference and must be a real
                            // camera.
                            float ox = 0, oy = 0;
                            const bool ok = Tools::WorldToUILocalPoint(x, y, z, world, ui, *parent.r, ox, oy);
                            return std::tuple{ok, ox, oy};
                        });
}

// Masks arrive as int64_t because a script may write them unsigned: 0xFFFFFFFF is 4294967295, too
// large for int32_t. Mask keeps the low 32 bits, so that value becomes -1, and 2147483648, the top
// bit alone, becomes -2147483648 with the same bit set. A new cast that takes a mask should go
// through Mask too.
void BindToolsScenePhysics(LuaEnv& env) {
    using Cb = Tools::HitCallback;
    LuaStatics(env, kTools)
        .StaticFunction("PhysicsRaycast", [](const Ray& ray, const Cb& cb) { return Tools::PhysicsRaycast(ray, cb); })
        .StaticFunction("PhysicsLinecast",
                        [](float x, float y, float z, float dx, float dy, float dz, int64_t mask, const Cb& cb) {
                            return Tools::PhysicsLinecast(x, y, z, dx, dy, dz, Mask(mask), cb);
                        })
        .StaticFunction("PhysicsSphereCast",
                        [](const Vector3& o, float r, const Vector3& d, float maxDistance, int64_t mask, const Cb& cb) {
                            return Tools::PhysicsSphereCast(o, r, d, maxDistance, Mask(mask), cb);
                        })
        .StaticFunction("PhysicsCapsuleCast",
                        [](float x, float y, float z, float h, float r, float dx, float dy, float dz, float maxDistance,
                           int64_t mask, const Cb& cb) {
                            return Tools::PhysicsCapsuleCast(x, y, z, h, r, dx, dy, dz, maxDistance, Mask(mask), cb);
                        })
        .StaticFunction("PhysicsCapsuleCastAll",
                        [](float x, float y, float z, float h, float r, float dx, float dy, float dz, float maxDistance,
                           int64_t mask, const Cb& cb) {
                            // Takes the same arguments in the same order as PhysicsCapsuleCast, so
                            // a script can switch between the two by name alone.
                            return Tools::PhysicsCapsuleCastAll(x, y, z, h, r, dx, dy, dz, maxDistance, Mask(mask), cb);
                        })
        .StaticFunction("Physics2DLinecast",
                        [](float x, float y, float dx, float dy, int64_t mask, const Tools::Hit2DCallback& cb) {
                            // The 2D cast has its own callback type, Hit2DCallback, because its
                            // hits are not those of the 3D casts.
                            return Tools::Physics2DLinecast(x, y, dx, dy, Mask(mask), cb);
                        })
        .StaticFunction("PhysicsRaycastMask", [](const Ray& ray, int64_t mask, const Cb& cb) {
            return Tools::PhysicsRaycastMask(ray, Mask(mask), cb);
        });
}

// Most of these take engine vectors instead of loose floats, and the lambdas fix the argument
// types that are read from Lua.
void BindToolsSceneGeometry(LuaEnv& env) {
    LuaStatics(env, kTools)
        .StaticFunction("GetSmartNpcPoints",
                        [](const Vector3& dir, int32_t n, const Vector3& anchor, float angle, float radius) {
                            return Tools::GetSmartNpcPoints(dir, n, anchor, angle, radius);
                        })
        .StaticFunction("GetParallelPoints",
                        [](const Vector3& start, const Vector3& dir, int32_t n, float interval) {
                            return Tools::GetParallelPoints(start, dir, n, interval);
                        })
        .StaticFunction("LineIntersectionPoint",
                        [](const Vector2& ps1, const Vector2& pe1, const Vector2& ps2, const Vector2& pe2) {
                            // The point comes first in the C++ call but second in Lua, after the
                            // success flag. It is returned in both cases, so a script must check
                            // the flag before it uses the point.
                            Vector2 p;
                            const bool ok = Tools::LineIntersectionPoint(p, ps1, pe1, ps2, pe2);
                            return std::tuple{ok, p};
                        })
        .StaticFunction("GetRelativePositionOfEllipse", &Tools::GetRelativePositionOfEllipse)
        .StaticFunction("Angle", [](const Vector2& from, const Vector2& to) { return Tools::Angle(from, to); })
        .StaticFunction("AngleSignedInPlane", &Tools::AngleSignedInPlane);
}

}  // namespace

// The six functions are local to this namespace and are reached through this list, so a further
// scene group has to be added here before its members exist in Lua.
void BindToolsScene(LuaEnv& env) {
    RegisterAll(env, {BindToolsSceneObjects, BindToolsSceneTransforms, BindToolsSceneRects, BindToolsSceneRender,
                      BindToolsScenePhysics, BindToolsSceneGeometry});
}

}  // namespace Vesk
