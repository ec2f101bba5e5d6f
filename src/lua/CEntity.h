#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/Math.h"
#include "framework/EntityComponent.h"
#include "framework/ReferencePool.h"

namespace Vesk {

class CEntityLogic;

// A pooled record shared by its owners: it goes back to the reference pool (cleared) when the
// last holder lets go, so a record can never be reused while Lua still refers to it.
template <class T>
std::shared_ptr<T> AcquireShared() {
    return std::shared_ptr<T>(Framework::ReferencePool::Acquire<T>().release(),
                              [](T* r) { Framework::ReferencePool::Release(r); });
}

// Script-side handle of an entity: requests it on creation, buffers placement until it is shown
// and forwards its life cycle to the overridable operations below.
class CEntity : public std::enable_shared_from_this<CEntity> {
public:
    class Config : public Framework::IReference {
    public:
        std::string Asset;
        std::string Group;  // empty: "LuaEntity"
        int32_t Priority = 0;
        Engine::Vector3 Pos{};
        Engine::Vector3 Euler{};
        Engine::Vector3 Scale{1.0f, 1.0f, 1.0f};
        std::shared_ptr<CEntity> parent;  // carried for the caller
        std::function<void()> OnCreate;

        void Clear() override;
        // A record from the reference pool.
        static std::shared_ptr<Config> Create() { return AcquireShared<Config>(); }
    };

    int32_t mId = 0;
    std::shared_ptr<Config> mCfg;
    CEntityLogic* mUnit = nullptr;

    virtual ~CEntity() = default;
    CEntity(const CEntity&) = delete;
    CEntity& operator=(const CEntity&) = delete;

    // Makes the handle and requests its entity (the constructor of scripts).
    static std::shared_ptr<CEntity> New(std::shared_ptr<Config> cfg);

    // Returns the configuration (cleared) and hides the entity. Later calls do nothing.
    virtual void Destroy();
    virtual void OnInit() {}
    virtual void OnAttached() {}
    virtual void OnDetached() {}
    virtual void OnAttachTo() {}
    virtual void OnDetachFrom() {}
    virtual void OnShow(CEntityLogic* ent);
    virtual void OnHide();

    int32_t GetID() const { return mId; }
    std::string GetGroup() const { return mCfg ? mCfg->Group : std::string(); }
    int32_t GetPriority() const { return mCfg ? mCfg->Priority : 0; }
    bool AttachParent(const std::shared_ptr<CEntity>& entity, const std::string& parentPath, const std::any& userdata);
    bool SetParent(const std::shared_ptr<CEntity>& entity, const std::string& parentPath, const std::any& userdata) {
        return AttachParent(entity, parentPath, userdata);
    }
    bool DetachParent(const std::any& userdata);
    bool IsLoaded() const { return mUnit != nullptr; }
    void SetName(const std::string& name);
    std::string GetName() const;
    Engine::Vector3 GetPosition(bool world) const;
    void SetPosition(Engine::Vector3 pos, bool world);
    void SetEuler(Engine::Vector3 euler, bool world);
    void SetScale(Engine::Vector3 scale);
    void LookAt(const std::shared_ptr<CEntity>& ent);
    void LookAt(Engine::Vector3 worldPos);
    void SetActive(bool value);
    bool IsActive() const;
    bool IsDestroyed() const { return m_Destroyed; }
    // The entity's scene object while shown.
    Engine::GameObject* GetGameObject() const;

protected:
    explicit CEntity(std::shared_ptr<Config> cfg);
    // Asks the entity manager for the entity; run once, right after construction.
    void Request();
    bool m_Destroyed = false;
};

// Entity logic that forwards the manager's callbacks to the CEntity given as user data.
class CEntityLogic : public Framework::EntityLogic {
public:
    // Nothing to do per frame: the manager leaves it out of its update walk.
    CEntityLogic() { m_UpdatedPerEntity = false; }
    void OnInit(const std::any& userData) override;
    void OnShow(const std::any& userData) override;
    void OnHide(bool isShutdown, const std::any& userData) override;
    void OnAttached(Framework::EntityLogic* childEntity, Engine::Transform* parentTransform,
                    const std::any& userData) override;
    void OnDetached(Framework::EntityLogic* childEntity, const std::any& userData) override;
    void OnAttachTo(Framework::EntityLogic* parentEntity, Engine::Transform* parentTransform,
                    const std::any& userData) override;
    void OnDetachFrom(Framework::EntityLogic* parentEntity, const std::any& userData) override;
    void OnRecycle() override;
    void OnDestroy() override;

    CEntity* Owner() const { return m_Owner.get(); }

private:
    // The user data must be the CEntity; anything else is a caller's fault.
    static std::shared_ptr<CEntity> OwnerOf(const std::any& userData);
    // Kept while shown: a handle nobody else holds still sees its entity's hide.
    std::shared_ptr<CEntity> m_Owner;
};

}  // namespace Vesk
