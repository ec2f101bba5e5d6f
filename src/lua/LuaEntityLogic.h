#pragma once
#include <cstddef>

#include "framework/EntityComponent.h"
#include "lua/runtime/LuaRef.h"

namespace Vesk {

class LuaEntityUpdatePass;

// Entity logic of an entity driven by a Lua table (the show's user data). The table's functions
// are looked up at every show; a missing one is skipped. Each is called with the table first.
// While shown, the manager's LuaEntityUpdatePass makes its OnUpdate call.
class LuaEntityLogic : public Framework::EntityLogic {
public:
    LuaEntityLogic() { m_UpdatedPerEntity = false; }
    ~LuaEntityLogic() override;
    LuaTable mMeta;
    LuaFunction mLuaOnRecycle, mLuaOnShow, mLuaAfterShow, mLuaOnHide, mLuaOnAttached, mLuaOnDetached, mLuaOnAttachTo,
        mLuaOnDetachFrom, mLuaOnUpdate;

    void OnShow(const std::any& userData) override;
    void OnHide(bool isShutdown, const std::any& userData) override;
    void OnAttached(Framework::EntityLogic* childEntity, Engine::Transform* parentTransform,
                    const std::any& userData) override;
    void OnDetached(Framework::EntityLogic* childEntity, const std::any& userData) override;
    void OnAttachTo(Framework::EntityLogic* parentEntity, Engine::Transform* parentTransform,
                    const std::any& userData) override;
    void OnDetachFrom(Framework::EntityLogic* parentEntity, const std::any& userData) override;
    void OnUpdate(float elapseSeconds, float realElapseSeconds) override;
    void OnRecycle() override;
    void OnDestroy() override;

private:
    friend class LuaEntityUpdatePass;
    void LeavePass();
    LuaEntityUpdatePass* m_Pass = nullptr;
    size_t m_Slot = 0;  // 1-based in m_Pass
    // Asking a handle whether it is nil costs a registry look-up; the per-frame path checks a
    // flag taken at show time instead.
    void CallLua(const LuaFunction& fn) const;
    bool m_HasOnUpdate = false;
};

}  // namespace Vesk
