/*
 * Connects one entity's life cycle to the functions of a Lua table. OnShow takes the table from
 * the user data, keeps handles to its functions and joins the update pass when there is an
 * OnUpdate. Later events run the base class first and then the Lua function; OnRecycle reverses
 * that order and then drops the handles. Hiding, recycling and destruction leave the pass, which
 * holds a plain pointer to this object.
 */
#include "lua/LuaEntityLogic.h"

#include "lua/LuaEntityUpdatePass.h"
#include "lua/runtime/Lua.h"

namespace Vesk {

namespace {
// A field that is a function, or an empty handle.
LuaFunction FunctionField(const LuaTable& t, const char* name) {
    LuaRef v = t.Get<LuaRef>(name);
    return v.Type() == LUA_TFUNCTION ? LuaFunction(std::move(v)) : LuaFunction();
}
}  // namespace

LuaEntityLogic::~LuaEntityLogic() { LeavePass(); }

void LuaEntityLogic::LeavePass() {
    // Leave sets m_Pass to null, and so does the pass's destructor for its members, so repeated
    // calls do nothing and either object may be destroyed first.
    if (m_Pass) m_Pass->Leave(*this);
}

void LuaEntityLogic::OnDestroy() {
    LeavePass();
    EntityLogic::OnDestroy();
}

void LuaEntityLogic::CallLua(const LuaFunction& fn) const {
    if (!fn.IsNil()) fn.Call(mMeta);
}

void LuaEntityLogic::OnShow(const std::any& userData) {
    // The pointer form of any_cast gives null for an empty or differently typed value instead of
    // throwing, so those cases reach the same exception as a non-table.
    const LuaTable* t = std::any_cast<LuaTable>(&userData);
    if (!t || t->Type() != LUA_TTABLE) throw std::invalid_argument("The user data of a Lua entity must be a table.");
    mMeta = *t;
    mMeta.Set("_c", this);
    mLuaOnRecycle = FunctionField(mMeta, "OnRecycle");
    mLuaOnShow = FunctionField(mMeta, "OnShow");
    mLuaAfterShow = FunctionField(mMeta, "AfterShow");
    mLuaOnHide = FunctionField(mMeta, "OnHide");
    mLuaOnAttached = FunctionField(mMeta, "OnAttached");
    mLuaOnDetached = FunctionField(mMeta, "OnDetached");
    mLuaOnAttachTo = FunctionField(mMeta, "OnAttachTo");
    mLuaOnDetachFrom = FunctionField(mMeta, "OnDetachFrom");
    mLuaOnUpdate = FunctionField(mMeta, "OnUpdate");
    m_HasOnUpdate = !mLuaOnUpdate.IsNil();
    // Joins before the callbacks, so that a hide from inside them leaves again.
    if (m_HasOnUpdate && Manager()) LuaEntityUpdatePass::Of(*Manager(), mMeta).Join(*this, mMeta, mLuaOnUpdate);
    // With a count of 4 before the call and 5 after it, the entity was hidden inside OnShow, so
    // the base OnShow and AfterShow must not run.
    const uint64_t hides = HideCount();
    if (!mLuaOnShow.IsNil()) mLuaOnShow.Call(mMeta, this);
    if (HideCount() != hides) return;  // the table hid its entity from OnShow
    EntityLogic::OnShow(userData);
    CallLua(mLuaAfterShow);
}

void LuaEntityLogic::OnHide(bool isShutdown, const std::any& userData) {
    // Leaving first means a pass in progress skips this entity even if the Lua OnHide throws.
    LeavePass();
    EntityLogic::OnHide(isShutdown, userData);
    CallLua(mLuaOnHide);
}

void LuaEntityLogic::OnAttached(Framework::EntityLogic* childEntity, Engine::Transform* parentTransform,
                                const std::any& userData) {
    EntityLogic::OnAttached(childEntity, parentTransform, userData);
    CallLua(mLuaOnAttached);
}

void LuaEntityLogic::OnDetached(Framework::EntityLogic* childEntity, const std::any& userData) {
    EntityLogic::OnDetached(childEntity, userData);
    CallLua(mLuaOnDetached);
}

void LuaEntityLogic::OnAttachTo(Framework::EntityLogic* parentEntity, Engine::Transform* parentTransform,
                                const std::any& userData) {
    EntityLogic::OnAttachTo(parentEntity, parentTransform, userData);
    CallLua(mLuaOnAttachTo);
}

void LuaEntityLogic::OnDetachFrom(Framework::EntityLogic* parentEntity, const std::any& userData) {
    EntityLogic::OnDetachFrom(parentEntity, userData);
    CallLua(mLuaOnDetachFrom);
}

// The manager's pass makes this call for a shown entity; this is for direct callers.
void LuaEntityLogic::OnUpdate(float elapseSeconds, float realElapseSeconds) {
    EntityLogic::OnUpdate(elapseSeconds, realElapseSeconds);
    if (m_HasOnUpdate) mLuaOnUpdate.Call(mMeta);
}

void LuaEntityLogic::OnRecycle() {
    LeavePass();
    CallLua(mLuaOnRecycle);
    EntityLogic::OnRecycle();
    // A pooled instance must not keep the table of its last show alive.
    mMeta = {};
    // OnUpdate tests only this flag, so it has to be cleared together with the handle.
    m_HasOnUpdate = false;
    mLuaOnRecycle = mLuaOnShow = mLuaAfterShow = mLuaOnHide = mLuaOnAttached = mLuaOnDetached = mLuaOnAttachTo =
        mLuaOnDetachFrom = mLuaOnUpdate = {};
}

}  // namespace Vesk
