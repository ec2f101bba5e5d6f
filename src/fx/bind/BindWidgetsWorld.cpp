// What scripts see of the world's widgets: contact records, PhysicListen3D, the recycling
// scroll views and EditorListView; and their template readers.
#include <memory>
#include <string>

#include "engine/GameObject.h"
#include "engine/Physics.h"
#include "engine/PhysicsContacts.h"
#include "engine/ScrollViews.h"
#include "engine/Template.h"
#include "fx/EditorListView.h"
#include "fx/PhysicListen3D.h"
#include "fx/bind/BindFx.h"
#include "lua/bind/BindSupport.h"
#include "lua/bind/LuaBindings.h"
#include "lua/runtime/Lua.h"

namespace Vesk {

namespace {

using namespace Engine;

// Vesk.X.Get(gameObject) and Vesk.X.Add(gameObject) for a component type.
template <class T>
LuaClass<T>& Reachable(LuaClass<T>& c) {
    // This calls GetComponent, not GetComponentInChildren as FindBelow does, so the component must
    // be on the object itself. A null object gives null, which lets a script probe without an
    // error.
    return c.StaticFunction("Get", [](GameObject* go) { return go ? go->GetComponent<T>() : nullptr; })
        .StaticFunction("Add", [](GameObject* go) -> T* {
            // Add is stricter than Get: with a null or destroyed object there is nothing to attach
            // to, so it raises a Lua error before touching the object.
            if (!go || go->IsDestroyed()) throw LuaTypeError("Add needs a live game object");
            return go->AddComponent<T>();
        });
}

void BindContacts(LuaEnv& env) {
    LuaClass<ContactPoint>(env, "Vesk.Engine.ContactPoint")
        .Field("point", &ContactPoint::point)
        .Field("normal", &ContactPoint::normal)
        .Field("separation", &ContactPoint::separation)
        .Property("thisCollider", [](ContactPoint& p) { return p.thisCollider.get(); })
        .Property("otherCollider", [](ContactPoint& p) { return p.otherCollider.get(); });
    // The contacts getter returns the list by value. For a single entry, contactCount with
    // GetContact avoids converting the whole list.
    LuaClass<Collision>(env, "Vesk.Engine.Collision")
        .Property("collider", [](Collision& c) { return c.collider.get(); })
        .Property("rigidbody", [](Collision& c) { return c.rigidbody.get(); })
        .Property("gameObject", &Collision::gameObject)
        .Property("transform", [](Collision& c) { return TransformHandle(c.transform()); })
        .Property("contacts", [](Collision& c) { return c.contacts; })
        .Property("contactCount", &Collision::contactCount)
        .Field("relativeVelocity", &Collision::relativeVelocity)
        .Method("GetContact", [](Collision& c, int index) {
            // The index is passed on unchanged, with no shift for Lua's habit of counting from
            // one. An index that GetContact rejects with std::out_of_range is rethrown as
            // LuaTypeError with the same message.
            try {
                return c.GetContact(index);
            } catch (const std::out_of_range& e) {
                throw LuaTypeError(e.what());
            }
        });
}

// A callback property that scripts set with a function (or nil); a raising function is
// reported with its file and line and the contact reports go on.
template <class Fn, class... A>
auto SetCallback(Fn PhysicListen3D::*field) {
    // The argument types are listed apart from the type of the field because the two can differ:
    // the contact callbacks take const Collision& in C++, but Collision is what the Lua wrapper is
    // instantiated with. The member pointer is captured by value, as the setter outlives this
    // call.
    return [field](PhysicListen3D& p, LuaFunction fn) { p.*field = ReportingCallback<A...>(std::move(fn)); };
}

void BindPhysicListen3D(LuaEnv& env) {
    using P = PhysicListen3D;
    using OnCollision = std::function<void(const Collision&)>;
    using OnCollider = std::function<void(Collider*)>;
    LuaClass<P> c(env, "Vesk.PhysicListen3D");
    c.Base<Component>()
        .Property(
            "mRigidBody", [](P& p) { return p.mRigidBody.get(); }, [](P& p, Rigidbody* rb) { p.mRigidBody = rb; })
        .Property("CB_OnContactEnter", &P::CB_OnContactEnter,
                  SetCallback<OnCollision, Collision>(&P::CB_OnContactEnter))
        .Property("CB_OnContactExit", &P::CB_OnContactExit, SetCallback<OnCollision, Collision>(&P::CB_OnContactExit))
        .Property("CB_OnOverlapEnter", &P::CB_OnOverlapEnter, SetCallback<OnCollider, Collider*>(&P::CB_OnOverlapEnter))
        .Property("CB_OnOverlapExit", &P::CB_OnOverlapExit, SetCallback<OnCollider, Collider*>(&P::CB_OnOverlapExit))
        .Method("ClearCallback", &P::ClearCallback);
    // Adds Get and Add to the class built above, which is why it is held in a variable.
    Reachable(c);
}

// A Lua item request: fn(view, index) → a game object or nil; an error is reported and leaves
// the place empty.
RecyclingScrollView::ItemRequest ItemRequestOf(LuaFunction fn) {
    // Nil gives an empty request rather than a wrapper that would fail each time an item is asked
    // for.
    if (fn.IsNil()) return {};
    return [fn = std::move(fn)](RecyclingScrollView& view, int index) -> GameObject* {
        try {
            // The view goes to the script by address, so the function works on the very view that
            // asks and can call its bound methods, such as NewItem, to obtain the item it returns.
            return fn.Call<GameObject*>(&view, index);
        } catch (const std::exception& e) {
            ReportCallbackError(e);
            return nullptr;
        }
    };
}

void BindScrollViews(LuaEnv& env) {
    using V = RecyclingScrollView;
    // Sizes, scrolling and item access are bound once on this base class, and the list and grid
    // classes below name it as their base. Init is wrapped in a lambda because the Lua function
    // must first pass through ItemRequestOf, which adds the error handling.
    LuaClass<V>(env, "Vesk.Engine.RecyclingScrollView")
        .Base<Component>()
        .Field("itemSize", &V::itemSize)
        .Field("spacing", &V::spacing)
        .Field("dragScrolls", &V::dragScrolls)
        .Property("itemCount", &V::itemCount)
        .Property("scrollOffset", &V::scrollOffset)
        .Property("maxScrollOffset", &V::maxScrollOffset)
        .Property("content", &V::content)
        .Property("RecycledCount", [](V& v) { return static_cast<int64_t>(v.RecycledCount()); })
        .Method("Init", [](V& v, int count, LuaFunction fn) { v.Init(count, ItemRequestOf(std::move(fn))); })
        .Method("SetItemCount", &V::SetItemCount)
        .Method("RefreshAllShownItems", &V::RefreshAllShownItems)
        .Method("ScrollTo", &V::ScrollTo)
        .Method("ScrollBy", &V::ScrollBy)
        .Method("ScrollToItem", &V::ScrollToItem)
        .Method("NewItem", &V::NewItem)
        .Method("ItemAt", &V::ItemAt)
        .Method("ShownIndices", &V::ShownIndices);
    // Only the list and grid classes get Get and Add; the base class has neither, so scripts
    // create one of the two concrete views.
    LuaClass<RecyclingListView> list(env, "Vesk.Engine.RecyclingListView");
    list.Base<V>().Field("horizontal", &RecyclingListView::horizontal);
    Reachable(list);
    LuaClass<RecyclingGridView> grid(env, "Vesk.Engine.RecyclingGridView");
    grid.Base<V>().Field("columnCount", &RecyclingGridView::columnCount);
    Reachable(grid);
}

void BindEditorListView(LuaEnv& env) {
    using E = EditorListView;
    // gridView and listView are set independently of each other: assigning one here does not clear
    // the other.
    LuaClass<E> c(env, "Vesk.EditorListView");
    c.Base<Component>()
        .Property(
            "gridView", [](E& e) { return e.gridView.get(); }, [](E& e, RecyclingGridView* v) { e.gridView = v; })
        .Property(
            "listView", [](E& e) { return e.listView.get(); }, [](E& e, RecyclingListView* v) { e.listView = v; })
        .Field("itemName", &E::itemName)
        .Field("initCount", &E::initCount)
        .Method("OnGetItemByIndex", &E::OnGetItemByIndex);
    Reachable(c);
}

// Creates the component and gives the object a share in it. The local shared_ptr ends on return,
// so the reference handed back is good only as long as the game object keeps its share.
template <class T>
T& Add(GameObject& go) {
    auto c = std::make_shared<T>();
    go.AddComponentInstance(c, false);
    return *c;
}

void InstallWidgetsWorldTemplates() {
    ComponentRegistry::Register("PhysicListen3D", [](GameObject& go, FieldReader& f) {
        auto* p = &Add<PhysicListen3D>(go);
        // The callback is given a game object, not a component, so the rigidbody is looked up on
        // it. The component pointer is captured by value and does not depend on the locals of this
        // reader.
        f.ReadReference("mRigidBody", [p](GameObject& t) { p->mRigidBody = t.GetComponent<Rigidbody>(); });
    });
    ComponentRegistry::Register("EditorListView", [](GameObject& go, FieldReader& f) {
        auto* e = &Add<EditorListView>(go);
        // The name and count are read straight into the members, while the two views below go
        // through references, each looking for its own view type on the object it is given.
        f.ReadString("itemName", e->itemName);
        f.ReadInt("initCount", e->initCount);
        f.ReadReference("gridView", [e](GameObject& t) { e->gridView = t.GetComponent<RecyclingGridView>(); });
        f.ReadReference("listView", [e](GameObject& t) { e->listView = t.GetComponent<RecyclingListView>(); });
    });
}

}  // namespace

void BindWidgetsWorld(LuaEnv& env) {
    // Contacts are listed ahead of PhysicListen3D, whose callbacks pass Collision values to
    // scripts.
    RegisterAll(env, {BindContacts, BindPhysicListen3D, BindScrollViews, BindEditorListView});
    InstallWidgetsWorldTemplates();
}

}  // namespace Vesk
