#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "engine/Component.h"
#include "engine/Transform.h"
#include "framework/FrameworkComponent.h"
#include "framework/ObjectPoolComponent.h"

namespace Vesk::Engine {
class GameObject;
class Template;
}  // namespace Vesk::Engine

namespace Vesk::Framework {

class Entity;
class EntityGroup;
class EntityComponent;

// Game code's behaviour of one entity: a component on the entity's instance root that the
// manager drives. Each callback of the base does the framework's own step; overrides call it.
class EntityLogic : public Engine::Component {
public:
    Entity* GetEntity() const { return m_Entity; }
    int Id() const;
    // The instance's object name.
    const std::string& Name() const;
    void SetName(std::string name);
    bool Available() const { return m_Available; }
    bool Visible() const { return m_Visible; }
    void SetVisible(bool visible);
    Engine::Transform* CachedTransform() const;
    // Counts hides, so a show step can tell that game code hid the entity from inside it.
    uint64_t HideCount() const { return m_HideCount; }
    // The manager that shows the entity; null before the first show.
    EntityComponent* Manager() const { return m_Manager; }

    // Once per logic instance, when it is first shown (an instance reused with the same logic
    // type keeps its logic and is not initialised again).
    virtual void OnInit(const std::any& userData);
    virtual void OnShow(const std::any& userData);
    virtual void OnHide(bool isShutdown, const std::any& userData);
    virtual void OnAttached(EntityLogic* childEntity, Engine::Transform* parentTransform, const std::any& userData);
    virtual void OnDetached(EntityLogic* childEntity, const std::any& userData);
    virtual void OnAttachTo(EntityLogic* parentEntity, Engine::Transform* parentTransform, const std::any& userData);
    virtual void OnDetachFrom(EntityLogic* parentEntity, const std::any& userData);
    virtual void OnUpdate(float elapseSeconds, float realElapseSeconds);
    // When the instance goes back to its group's pool after the hide.
    virtual void OnRecycle();

protected:
    // False for a logic kind whose OnUpdate does nothing or is driven by an update pass of its
    // own (EntityComponent::AddUpdatePass): the manager then leaves its entities out of the
    // per-entity update walk. Set in the constructor.
    bool m_UpdatedPerEntity = true;

private:
    friend class EntityComponent;
    EntityComponent* m_Manager = nullptr;
    Entity* m_Entity = nullptr;
    bool m_Available = false;
    bool m_Visible = false;
    uint64_t m_HideCount = 0;
};

// Updates a family of entity logics all together, once per frame, instead of one virtual call
// per entity. Its logics join it while shown and leave it when hidden.
class EntityUpdatePass {
public:
    virtual ~EntityUpdatePass() = default;
    // Calls OnUpdate of every member. A failure of one member does not keep the others from
    // their update; the first failure is thrown at the end.
    virtual void Run(float elapseSeconds, float realElapseSeconds) = 0;
};

// Which logic a shown entity gets: a type identity and a way to make one.
struct EntityLogicType {
    std::type_index type = typeid(void);
    std::string name;
    std::function<std::shared_ptr<EntityLogic>()> create;

    template <class T>
    static EntityLogicType Of(std::string name = typeid(T).name()) {
        static_assert(std::is_base_of_v<EntityLogic, T>);
        return {typeid(T), std::move(name), [] { return std::make_shared<T>(); }};
    }
    explicit operator bool() const { return static_cast<bool>(create); }
};

// The manager's record of one pooled instance: id, asset, group and logic of the entity it shows.
// Not a component, so a shown entity costs the engine's frame walk nothing beyond its logic.
class Entity : public std::enable_shared_from_this<Entity> {
public:
    int Id() const { return m_Id; }
    const std::string& EntityAssetName() const { return m_AssetName; }
    EntityGroup* GetEntityGroup() const { return m_Group; }
    // Null when there is none, or game code destroyed it.
    EntityLogic* Logic() const { return m_Logic && !m_Logic->IsDestroyed() ? m_Logic : nullptr; }
    // The load priority it was shown with.
    int Priority() const { return m_Priority; }
    // The instance root; null once the instance is released.
    Engine::GameObject* gameObject() const { return m_GameObject.lock().get(); }

private:
    friend class EntityComponent;
    int m_Id = 0;
    int m_Priority = 0;
    size_t m_ShownIndex = 0;          // in the manager's list of shown entities
    size_t m_UpdateIndex = SIZE_MAX;  // in its per-entity update list, if there
    size_t m_GroupIndex = 0;          // in its group's entity list
    std::string m_AssetName;
    EntityGroup* m_Group = nullptr;
    EntityLogic* m_Logic = nullptr;
    // Keeps the logic's memory while the record points at it: game code may destroy the
    // component, which then only reads as destroyed here.
    std::shared_ptr<EntityLogic> m_LogicRef;
    std::weak_ptr<Engine::GameObject> m_GameObject;
};

// Settings of one entity group; instances of hidden entities stay in the group's pool for reuse.
struct EntityGroupSetting {
    std::string Name;
    float InstanceAutoReleaseInterval = 60.0f;
    int InstanceCapacity = 16;
    float InstanceExpireTime = 60.0f;
    int InstancePriority = 0;
};

class EntityGroup {
public:
    const std::string& Name() const { return m_Name; }
    float InstanceAutoReleaseInterval() const { return m_Pool.AutoReleaseInterval; }
    void SetInstanceAutoReleaseInterval(float v) { m_Pool.AutoReleaseInterval = v; }
    int InstanceCapacity() const { return m_Pool.Capacity(); }
    void SetInstanceCapacity(int v) { m_Pool.SetCapacity(v); }
    float InstanceExpireTime() const { return m_Pool.ExpireTime(); }
    void SetInstanceExpireTime(float v) { m_Pool.SetExpireTime(v); }
    int InstancePriority() const { return m_Pool.Priority; }
    void SetInstancePriority(int v) { m_Pool.Priority = v; }
    // Shown entities of this group.
    int EntityCount() const { return static_cast<int>(m_Entities.size()); }
    bool HasEntity(int entityId) const;
    std::vector<Entity*> GetAllEntities() const;
    // Instances kept in the pool, shown or not.
    int InstanceCount() const { return m_Pool.Count(); }
    const ObjectPoolBase& InstancePool() const { return m_Pool; }
    ObjectPoolBase& InstancePool() { return m_Pool; }
    Engine::GameObject* Root() const { return m_Root; }

private:
    friend class EntityComponent;
    EntityGroup(const EntityGroupSetting& s, Engine::GameObject* root);
    std::string m_Name;
    ObjectPoolBase m_Pool;
    Engine::GameObject* m_Root;
    std::vector<Entity*> m_Entities;
};

// The framework's entity manager. Showing an entity loads its asset (a scene-object template,
// docs/templates.md) through the resource manager, or reuses a pooled instance; the show always
// completes in a later frame, with a ShowEntitySuccess or ShowEntityFailure event.
class EntityComponent : public FrameworkComponent {
public:
    EntityComponent();
    ~EntityComponent() override;

    // Groups created at Awake (set before the scene starts); more with AddEntityGroup.
    std::vector<EntityGroupSetting> m_EntityGroups{{"LuaEntity", 60.0f, 16, 60.0f, 0}, {"Effect", 60.0f, 64, 60.0f, 0}};

    int EntityCount() const { return static_cast<int>(m_Entities.size()); }
    int EntityGroupCount() const { return static_cast<int>(m_Groups.size()); }
    bool HasEntityGroup(const std::string& name) const { return m_Groups.contains(name); }
    EntityGroup* GetEntityGroup(const std::string& name) const;
    std::vector<EntityGroup*> GetAllEntityGroups() const;
    // False when the name is taken.
    bool AddEntityGroup(const EntityGroupSetting& setting);

    bool HasEntity(int entityId) const { return m_Entities.contains(entityId); }
    bool HasEntity(const std::string& assetName) const;
    Entity* GetEntity(int entityId) const;
    Entity* GetEntity(const std::string& assetName) const;
    std::vector<Entity*> GetEntities(const std::string& assetName) const;
    std::vector<Entity*> GetAllLoadedEntities() const;
    std::vector<int> GetAllLoadingEntityIds() const;
    bool IsLoadingEntity(int entityId) const { return m_Loading.contains(entityId); }
    // Shown, or being shown.
    bool IsValidEntity(int entityId) const { return HasEntity(entityId) || IsLoadingEntity(entityId); }

    // Throws std::invalid_argument for an unknown group, an id in use or an empty asset name or
    // logic type.
    void ShowEntity(int entityId, const EntityLogicType& logicType, const std::string& assetName,
                    const std::string& groupName, int priority = 0, std::any userData = {});
    // Hides a shown entity (its attached children first) or cancels a load. Unknown ids log a
    // warning and return false.
    bool HideEntity(int entityId, const std::any& userData = {});
    void HideAllLoadedEntities(const std::any& userData = {});
    void HideAllLoadingEntities();
    void HideAll(const std::any& userData = {});

    Entity* GetParentEntity(int childEntityId) const;
    std::vector<Entity*> GetChildEntities(int parentEntityId) const;
    // Moves the child's instance under the parent's transform at `parentTransformPath` ("" the
    // root), keeping its local placement. False (with a log line) when either is not shown, they
    // are the same, or the parent is a descendant of the child.
    bool AttachEntity(int childEntityId, int parentEntityId, const std::string& parentTransformPath = {},
                      const std::any& userData = {});
    bool AttachEntity(int childEntityId, int parentEntityId, Engine::Transform* parentTransform,
                      const std::any& userData = {});
    // Back under its group, keeping its world placement.
    bool DetachEntity(int childEntityId, const std::any& userData = {});
    void DetachChildEntities(int parentEntityId, const std::any& userData = {});

    // Update passes run every frame right after the per-entity updates (logics updated per
    // entity first, in show order; then each pass, in the order added). The manager owns them;
    // `key` names a pass for GetUpdatePass. Throws std::invalid_argument for a key in use.
    EntityUpdatePass& AddUpdatePass(std::string key, std::unique_ptr<EntityUpdatePass> pass);
    EntityUpdatePass* GetUpdatePass(const std::string& key) const;

    void Awake() override;
    void Update() override;
    void OnDestroy() override;

private:
    struct Loading {
        uint64_t serial = 0;
        EntityLogicType logicType;
        std::string assetName;
        EntityGroup* group = nullptr;
        int priority = 0;
        std::any userData;
        double startTime = 0;
        int64_t frame = 0;
    };
    struct Info {
        Entity* entity = nullptr;
        std::shared_ptr<Engine::GameObject> instance;
        int parent = 0;
        bool hasParent = false;
        std::vector<int> children;
        bool hiding = false;
    };
    class InstanceObject;

    EntityGroup& GroupOrThrow(const std::string& name) const;
    void BeginLoad(int entityId);
    void OnLoadSuccess(int entityId, uint64_t serial, const std::string& asset, const std::string& text,
                       float duration);
    void OnLoadFailure(int entityId, uint64_t serial, const std::string& error);
    void Complete(int entityId, Loading loading, InstanceObject& instance);
    InstanceObject& NewInstance(const Loading& l, const Engine::Template& t);
    void FireFailure(int entityId, const Loading& l, const std::string& error);
    bool InternalHide(int entityId, bool isShutdown, const std::any& userData);
    Info* Find(int entityId);
    const Info* Find(int entityId) const;
    void Detach(Info& child, const std::any& userData, bool keepWorld);

    std::map<std::string, std::unique_ptr<EntityGroup>> m_Groups;
    std::unordered_map<int, Info> m_Entities;
    std::unordered_map<int, Loading> m_Loading;
    // Shows waiting for the next frame: a pooled instance or an already parsed template.
    std::vector<int> m_Pending;
    // Entities in show order, and those of them whose logic the manager updates; hidden ones
    // leave a null until the next compaction.
    std::vector<Entity*> m_Shown, m_UpdateList;
    bool m_ShownDirty = false, m_UpdateListDirty = false;
    std::vector<std::pair<std::string, std::unique_ptr<EntityUpdatePass>>> m_Passes;
    std::map<std::string, std::shared_ptr<const Engine::Template>> m_Templates;
    uint64_t m_Serial = 0;
    Engine::GameObject* m_InstancesRoot = nullptr;
    bool m_ShuttingDown = false;
};

}  // namespace Vesk::Framework
