/*
 * Shows, hides, parents and updates entities whose game objects are pooled per group. A show
 * request waits in m_Loading under its id until its asset text is loaded and parsed, or, when an
 * instance or template is at hand, until a later Update takes it from m_Pending; both paths end in
 * Complete, which fills the tables and runs the logic's callbacks. A hide undoes this in
 * InternalHide and gives the instance back to its group's pool for the next show. Game code can
 * call back into the component from those callbacks, so entries leave or enter the tables before
 * the callbacks run. Groups can be added only after Awake, and OnDestroy hides the entities while
 * their groups still exist.
 */
#include "framework/EntityComponent.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "engine/GameObject.h"
#include "engine/Template.h"
#include "engine/Time.h"
#include "framework/EntityEvents.h"
#include "framework/EventComponent.h"
#include "framework/GameEntry.h"
#include "framework/Log.h"
#include "framework/ResourceComponent.h"

namespace Vesk::Framework {

using Engine::GameObject;

// ---- EntityLogic ----------------------------------------------------------------------------

int EntityLogic::Id() const { return m_Entity ? m_Entity->Id() : 0; }

// Returns a reference, so the case without a game object needs a string that outlives the call:
// the static empty one.
const std::string& EntityLogic::Name() const {
    static const std::string none;
    return gameObject() ? gameObject()->name : none;
}

void EntityLogic::SetName(std::string name) {
    if (gameObject()) gameObject()->name = std::move(name);
}

// Works only between the base OnShow and the base OnHide, which set and clear m_Available. Outside
// that span it warns and changes nothing, so a pooled instance is not switched on by a late call.
void EntityLogic::SetVisible(bool visible) {
    if (!m_Available) {
        Log::Warning("Entity '{0}' is not available.", Name());
        return;
    }
    m_Visible = visible;
    if (gameObject()) gameObject()->SetActive(visible);
}

Engine::Transform* EntityLogic::CachedTransform() const { return gameObject() ? &gameObject()->transform : nullptr; }

void EntityLogic::OnInit(const std::any&) {}

// Opens the span in which SetVisible is accepted. Complete calls it on each show, also when the
// logic is reused and OnInit is not repeated.
void EntityLogic::OnShow(const std::any&) {
    m_Available = true;
    m_Visible = true;
    if (gameObject()) gameObject()->SetActive(true);
}

// Closes the span OnShow opened. InternalHide calls it after the entity has left the tables, so a
// lookup of the id from an override finds nothing.
void EntityLogic::OnHide(bool, const std::any&) {
    ++m_HideCount;
    m_Visible = false;
    m_Available = false;
    if (gameObject()) gameObject()->SetActive(false);
}

void EntityLogic::OnAttached(EntityLogic*, Engine::Transform*, const std::any&) {}
void EntityLogic::OnDetached(EntityLogic*, const std::any&) {}
void EntityLogic::OnAttachTo(EntityLogic*, Engine::Transform*, const std::any&) {}
void EntityLogic::OnDetachFrom(EntityLogic*, const std::any&) {}
void EntityLogic::OnUpdate(float, float) {}
void EntityLogic::OnRecycle() {}

// ---- EntityGroup ----------------------------------------------------------------------------

EntityGroup::EntityGroup(const EntityGroupSetting& s, GameObject* root)
    : m_Name(s.Name), m_Pool("Entity Instance Pool (" + s.Name + ")", false, s.InstanceAutoReleaseInterval,
                             s.InstanceCapacity, s.InstanceExpireTime, s.InstancePriority),
      m_Root(root) {}

bool EntityGroup::HasEntity(int entityId) const {
    return std::any_of(m_Entities.begin(), m_Entities.end(), [&](Entity* e) { return e->Id() == entityId; });
}

// A copy, which later shows and hides do not change. The order is not the order of showing,
// because a hide moves the last entity into the freed slot.
std::vector<Entity*> EntityGroup::GetAllEntities() const { return m_Entities; }

// A pooled instance: the instance root with its entity record, destroyed when the pool
// releases it.
class EntityComponent::InstanceObject : public ObjectBase {
public:
    // The entity record is made once per instance and reused by each later show with a new id.
    // Name is the asset name that shows search the pool by, and Target is the pointer InternalHide
    // passes to Unspawn.
    InstanceObject(std::string assetName, std::shared_ptr<GameObject> go)
        : m_Instance(std::move(go)), m_Entity(std::make_shared<Entity>()) {
        Name = std::move(assetName);
        Target = m_Instance.get();
        m_Entity->m_GameObject = m_Instance;
    }
    const std::shared_ptr<GameObject>& Instance() const { return m_Instance; }
    Entity& GetEntity() const { return *m_Entity; }
    // The logic is a component of the instance, so both references to it are dropped before the
    // instance is destroyed. The instance may already have been destroyed elsewhere, hence the
    // check.
    void Release(bool) override {
        m_Entity->m_Logic = nullptr;
        m_Entity->m_LogicRef.reset();
        if (m_Instance && !m_Instance->IsDestroyed()) m_Instance->DestroyNow();
        m_Instance.reset();
    }

private:
    std::shared_ptr<GameObject> m_Instance;
    std::shared_ptr<Entity> m_Entity;
};

// ---- EntityComponent ------------------------------------------------------------------------

EntityComponent::EntityComponent() = default;
EntityComponent::~EntityComponent() = default;

// The root must exist before the loop, since AddEntityGroup throws without it. A configured group
// with an empty or repeated name costs only a warning, and the remaining groups are still added.
void EntityComponent::Awake() {
    FrameworkComponent::Awake();
    m_InstancesRoot = gameObject()->CreateChild("Entity Instances").get();
    for (auto& s : m_EntityGroups)
        if (!AddEntityGroup(s)) Log::Warning("Add entity group '{0}' failure.", s.Name);
}

EntityGroup* EntityComponent::GetEntityGroup(const std::string& name) const {
    auto it = m_Groups.find(name);
    return it == m_Groups.end() ? nullptr : it->second.get();
}

std::vector<EntityGroup*> EntityComponent::GetAllEntityGroups() const {
    std::vector<EntityGroup*> out;
    for (auto& [n, g] : m_Groups) out.push_back(g.get());
    return out;
}

// Returns false for an empty or taken name, but throws when called before Awake has made the
// instances root. Groups are held by unique_ptr, so the raw pointers that loads and entities keep
// to them stay valid until OnDestroy clears the map.
bool EntityComponent::AddEntityGroup(const EntityGroupSetting& setting) {
    if (setting.Name.empty() || m_Groups.contains(setting.Name)) return false;
    if (!m_InstancesRoot) throw std::logic_error("Entity groups are added once the entity manager is awake.");
    GameObject* root = m_InstancesRoot->CreateChild("Entity Group - " + setting.Name).get();
    m_Groups.emplace(setting.Name, std::unique_ptr<EntityGroup>(new EntityGroup(setting, root)));
    return true;
}

EntityGroup& EntityComponent::GroupOrThrow(const std::string& name) const {
    EntityGroup* g = GetEntityGroup(name);
    if (!g) throw std::invalid_argument("Entity group '" + name + "' is not exist.");
    return *g;
}

EntityComponent::Info* EntityComponent::Find(int entityId) {
    auto it = m_Entities.find(entityId);
    return it == m_Entities.end() ? nullptr : &it->second;
}
const EntityComponent::Info* EntityComponent::Find(int entityId) const {
    auto it = m_Entities.find(entityId);
    return it == m_Entities.end() ? nullptr : &it->second;
}

bool EntityComponent::HasEntity(const std::string& assetName) const { return GetEntity(assetName) != nullptr; }

Entity* EntityComponent::GetEntity(int entityId) const {
    const Info* i = Find(entityId);
    return i ? i->entity : nullptr;
}

// Several entities can share an asset; this gives the one shown first, because m_Shown keeps the
// order of showing. Its null slots are entities hidden since the last Update.
Entity* EntityComponent::GetEntity(const std::string& assetName) const {
    for (Entity* e : m_Shown)
        if (e && e->EntityAssetName() == assetName) return e;
    return nullptr;
}

std::vector<Entity*> EntityComponent::GetEntities(const std::string& assetName) const {
    std::vector<Entity*> out;
    for (Entity* e : m_Shown)
        if (e && e->EntityAssetName() == assetName) out.push_back(e);
    return out;
}

std::vector<Entity*> EntityComponent::GetAllLoadedEntities() const {
    std::vector<Entity*> out;
    for (Entity* e : m_Shown)
        if (e) out.push_back(e);
    return out;
}

// Includes ids waiting in m_Pending, which stay in m_Loading until Update completes them. Sorting
// makes the result independent of the order in which m_Loading is walked.
std::vector<int> EntityComponent::GetAllLoadingEntityIds() const {
    std::vector<int> out;
    for (auto& [id, l] : m_Loading) out.push_back(id);
    std::sort(out.begin(), out.end());
    return out;
}

// Checks its arguments before it changes anything, so a throw leaves no trace of the request.
// After that the outcome is reported by events: a bad asset or failed load is not an exception
// here.
void EntityComponent::ShowEntity(int entityId, const EntityLogicType& logicType, const std::string& assetName,
                                 const std::string& groupName, int priority, std::any userData) {
    if (!logicType) throw std::invalid_argument("Entity logic type is invalid.");
    if (assetName.empty()) throw std::invalid_argument("Entity asset name is invalid.");
    EntityGroup& group = GroupOrThrow(groupName);
    if (IsValidEntity(entityId))
        throw std::invalid_argument("Entity id '" + std::to_string(entityId) + "' is already exist.");
    Loading l;
    // Tells this request from an earlier one with the same id. If id 7 is shown with serial 12,
    // hidden, and shown again with serial 13, the first load's callback still carries 12 and is
    // dropped.
    l.serial = ++m_Serial;
    l.logicType = logicType;
    l.assetName = assetName;
    l.group = &group;
    l.priority = priority;
    l.userData = std::move(userData);
    l.startTime = Engine::Time::realtimeSinceStartup;
    l.frame = Engine::Time::frameCount;
    m_Loading.emplace(entityId, std::move(l));
    BeginLoad(entityId);
}

// Chooses between waiting for Update and starting a load. A spare instance or a parsed template
// needs no load, but the id is still queued, so that the callbacks do not run inside the caller's
// ShowEntity.
void EntityComponent::BeginLoad(int entityId) {
    Loading& l = m_Loading.at(entityId);
    // A spare instance seen now may be gone when Update gets to this id. The template then serves
    // instead: instances are made only from templates, and those are kept until OnDestroy.
    if (l.group->InstancePool().CanSpawn(l.assetName) || m_Templates.contains(l.assetName)) {
        m_Pending.push_back(entityId);
        return;
    }
    auto* resources = GameEntry::GetComponent<ResourceComponent>();
    if (!resources) {
        // Reported in a later frame like any other failure.
        m_Pending.push_back(entityId);
        return;
    }
    LoadAssetCallbacks cb;
    const uint64_t serial = l.serial;
    // The callbacks hold a raw this, so each first checks this weak pointer and returns if the
    // component is gone. A strong pointer would keep the component alive for as long as the load
    // runs.
    auto alive = std::weak_ptr<Component>(weak_from_this());
    cb.success = [this, alive, entityId, serial](const std::string& name, const Asset& asset, float duration,
                                                 const std::any&) {
        if (alive.expired()) return;
        OnLoadSuccess(entityId, serial, name, std::string(asset.Text()), duration);
    };
    cb.failure = [this, alive, entityId, serial](const std::string& name, LoadResourceStatus status,
                                                 const std::string& message, const std::any&) {
        if (alive.expired()) return;
        OnLoadFailure(entityId, serial,
                      "Load entity asset '" + name + "' failure (" + std::string(ToString(status)) + "): " + message);
    };
    cb.update = [this, alive, entityId, serial](const std::string&, float progress, const std::any&) {
        if (alive.expired()) return;
        // Looked up again on each report, because the request may have been hidden, or replaced by
        // a newer one with the same id, since the load began.
        auto it = m_Loading.find(entityId);
        if (it == m_Loading.end() || it->second.serial != serial) return;
        auto* events = GameEntry::GetComponent<EventComponent>();
        if (!events) return;
        auto e = ReferencePool::Acquire<ShowEntityUpdateEventArgs>();
        e->EntityId = entityId;
        e->EntityAssetName = it->second.assetName;
        e->EntityGroupName = it->second.group->Name();
        e->Progress = progress;
        e->UserData = it->second.userData;
        events->Fire(Sender(this), std::move(e));
    };
    resources->LoadAsset(l.assetName, std::move(cb), {}, l.priority);
}

void EntityComponent::OnLoadSuccess(int entityId, uint64_t serial, const std::string& asset, const std::string& text,
                                    float) {
    auto it = m_Loading.find(entityId);
    if (it == m_Loading.end() || it->second.serial != serial) return;  // hidden while loading
    // Two shows of one asset may load it at the same time; the one that finishes second finds the
    // template here and skips the parse.
    if (!m_Templates.contains(asset)) {
        try {
            // The right side of the assignment is evaluated first, so a parse that throws adds no
            // empty entry that later shows would take for a usable template.
            m_Templates[asset] = Engine::Template::Parse(text, asset);
        } catch (const Engine::TemplateError& e) {
            // The request is still in m_Loading at this point, which OnLoadFailure needs in order
            // to find it and report it.
            OnLoadFailure(entityId, serial, e.what());
            return;
        }
    }
    // Taken out of m_Loading before Complete runs game callbacks, so that the id does not count as
    // both loading and shown.
    Loading l = std::move(it->second);
    m_Loading.erase(it);
    InstanceObject& obj = NewInstance(l, *m_Templates.at(asset));
    Complete(entityId, std::move(l), obj);
}

// Makes the instance inactive, so it stays hidden until the base OnShow activates it. The
// reference is taken before the move because the pool owns the object from then on.
EntityComponent::InstanceObject& EntityComponent::NewInstance(const Loading& l, const Engine::Template& t) {
    auto instance = t.Instantiate(l.group->Root());
    instance->SetActive(false);
    auto obj = std::make_unique<InstanceObject>(l.assetName, std::move(instance));
    InstanceObject& ref = *obj;
    l.group->m_Pool.RegisterObject(std::move(obj), true);
    return ref;
}

void EntityComponent::OnLoadFailure(int entityId, uint64_t serial, const std::string& error) {
    auto it = m_Loading.find(entityId);
    if (it == m_Loading.end() || it->second.serial != serial) return;
    // The request is removed before the event is fired, so the id is no longer loading when a
    // handler hears of the failure.
    Loading l = std::move(it->second);
    m_Loading.erase(it);
    FireFailure(entityId, l, error);
}

void EntityComponent::FireFailure(int entityId, const Loading& l, const std::string& error) {
    Log::Error("Show entity failure, entity id '{0}', asset name '{1}', error message '{2}'.", entityId, l.assetName,
               error);
    if (auto* events = GameEntry::GetComponent<EventComponent>()) {
        auto e = ReferencePool::Acquire<ShowEntityFailureEventArgs>();
        e->EntityId = entityId;
        e->EntityAssetName = l.assetName;
        e->EntityGroupName = l.group->Name();
        e->ErrorMessage = error;
        e->UserData = l.userData;
        events->Fire(Sender(this), std::move(e));
    }
}

// Turns a request and an instance, fresh or from the pool, into a shown entity: it fills the
// record, settles the logic, enters the tables, then runs the callbacks and fires the event. The
// request comes by value, so its user data outlives its entry in m_Loading.
void EntityComponent::Complete(int entityId, Loading l, InstanceObject& obj) {
    EntityGroup& group = *l.group;
    std::shared_ptr<GameObject> instance = obj.Instance();
    Entity* entity = &obj.GetEntity();
    entity->m_Id = entityId;
    entity->m_AssetName = l.assetName;
    entity->m_Group = &group;
    entity->m_Priority = l.priority;

    EntityLogic* logic = entity->m_Logic;
    bool newLogic = false;
    // The logic left from the last show is kept only if its exact type matches; a derived type
    // does not count. An instance last shown with type A and now wanted with A gets just OnShow;
    // wanted with B, it loses A's component and gets a new B with OnInit, then OnShow.
    if (!logic || logic->IsDestroyed() || std::type_index(typeid(*logic)) != l.logicType.type) {
        if (logic && !logic->IsDestroyed()) instance->DestroyComponentNow(logic);
        std::shared_ptr<EntityLogic> made = l.logicType.create();
        logic = static_cast<EntityLogic*>(instance->AddComponentInstance(made));
        entity->m_LogicRef = std::move(made);
        newLogic = true;
    }
    entity->m_Logic = logic;
    logic->m_Entity = entity;
    logic->m_Manager = this;

    Info info;
    info.entity = entity;
    info.instance = instance;
    m_Entities.emplace(entityId, std::move(info));
    entity->m_GroupIndex = group.m_Entities.size();
    group.m_Entities.push_back(entity);
    entity->m_ShownIndex = m_Shown.size();
    m_Shown.push_back(entity);
    // SIZE_MAX marks an entity outside m_UpdateList: the bounds check in InternalHide fails for
    // it, so no slot is cleared. Logics with m_UpdatedPerEntity off stay outside, and Update does
    // not call their OnUpdate.
    entity->m_UpdateIndex = SIZE_MAX;
    if (logic->m_UpdatedPerEntity) {
        entity->m_UpdateIndex = m_UpdateList.size();
        m_UpdateList.push_back(entity);
    }

    // Registered before the callbacks so that game code inside them sees a shown entity.
    if (newLogic) logic->OnInit(l.userData);
    if (!HasEntity(entityId)) return;  // hidden from inside OnInit
    logic->OnShow(l.userData);
    if (!HasEntity(entityId)) return;  // hidden from inside OnShow

    if (auto* events = GameEntry::GetComponent<EventComponent>()) {
        auto e = ReferencePool::Acquire<ShowEntitySuccessEventArgs>();
        e->EntityLogicTypeName = l.logicType.name;
        e->EntityId = entityId;
        e->EntityRef = entity;
        // Counted from ShowEntity, so it includes the wait for a later frame as well as any load.
        e->Duration = static_cast<float>(Engine::Time::realtimeSinceStartup - l.startTime);
        e->UserData = l.userData;
        events->Fire(Sender(this), std::move(e));
    }
}

// A request still loading is cancelled without callbacks or a hide event, since no logic has seen
// it yet. A shown entity goes through the full InternalHide.
bool EntityComponent::HideEntity(int entityId, const std::any& userData) {
    if (auto it = m_Loading.find(entityId); it != m_Loading.end()) {
        // The load goes on; its result is dropped by the serial check.
        m_Loading.erase(it);
        m_Pending.erase(std::remove(m_Pending.begin(), m_Pending.end(), entityId), m_Pending.end());
        return true;
    }
    if (!Find(entityId)) {
        Log::Warning("Can not find entity '{0}'.", entityId);
        return false;
    }
    return InternalHide(entityId, false, userData);
}

bool EntityComponent::InternalHide(int entityId, bool isShutdown, const std::any& userData) {
    Info* info = Find(entityId);
    if (!info || info->hiding) return false;
    // Stays set until the entry is erased, so a detach callback that hides this same entity again
    // gets false instead of running the hide twice.
    info->hiding = true;
    // Children first, then off the parent.
    std::vector<int> children = info->children;
    // Loops over a copy, because each child detaches itself and so shortens info->children. Hiding
    // 1 with children 2 and 3 walks the copy [2, 3] while the live list goes to [3] and then to
    // empty.
    for (int child : children) InternalHide(child, isShutdown, userData);
    // Hiding the children ran game callbacks that may have changed the table, so the entry is
    // looked up again.
    info = Find(entityId);
    if (info->hasParent) Detach(*info, userData, true);

    // All that is needed later is copied out here, because info dies with the erase below. The
    // shared pointer keeps the instance alive through the callbacks.
    Entity* entity = info->entity;
    EntityLogic* logic = entity->m_Logic;
    std::shared_ptr<GameObject> instance = info->instance;
    EntityGroup* group = entity->m_Group;
    const std::string assetName = entity->m_AssetName;

    // The entity leaves the tables before the callbacks, so a failing callback cannot leave a
    // half-hidden entry behind.
    m_Entities.erase(entityId);
    // Removal in constant time: the last entity moves into the freed slot. Hiding A in [A, B, C]
    // puts C in slot 0 with index 0 and leaves [C, B]. For the last entity the move is onto
    // itself, and only the pop counts.
    auto& ge = group->m_Entities;
    if (entity->m_GroupIndex < ge.size() && ge[entity->m_GroupIndex] == entity) {
        ge[entity->m_GroupIndex] = ge.back();
        ge[entity->m_GroupIndex]->m_GroupIndex = entity->m_GroupIndex;
        ge.pop_back();
    }
    if (entity->m_ShownIndex < m_Shown.size() && m_Shown[entity->m_ShownIndex] == entity) {
        // Cleared rather than erased, so the other entities' stored indexes stay right and the
        // order is kept; Update removes the gaps. Clearing also lets a hide happen while Update
        // walks m_UpdateList.
        m_Shown[entity->m_ShownIndex] = nullptr;
        m_ShownDirty = true;
    }
    if (entity->m_UpdateIndex < m_UpdateList.size() && m_UpdateList[entity->m_UpdateIndex] == entity) {
        m_UpdateList[entity->m_UpdateIndex] = nullptr;
        m_UpdateListDirty = true;
    }

    struct Finish {
        EntityComponent* self;
        EntityGroup* group;
        std::shared_ptr<GameObject> instance;
        EntityLogic* logic;
        bool isShutdown;
        // Runs on leaving InternalHide, also when a callback throws, so the instance still gets
        // back under the group root and into the pool. It comes after OnRecycle, so the pool
        // cannot hand the instance out while callbacks still use it. On shutdown Unspawn is
        // skipped, as OnDestroy shuts the pools down itself.
        ~Finish() {
            if (!instance || instance->IsDestroyed()) return;
            instance->SetActive(false);
            if (instance->parent() != group->Root()) group->Root()->AddChild(instance);
            if (!isShutdown) group->m_Pool.Unspawn(instance.get());
        }
    } finish{this, group, instance, logic, isShutdown};

    if (logic && !logic->IsDestroyed()) logic->OnHide(isShutdown, userData);
    if (!isShutdown) {
        if (auto* events = GameEntry::GetComponent<EventComponent>()) {
            auto e = ReferencePool::Acquire<HideEntityCompleteEventArgs>();
            e->EntityId = entityId;
            e->EntityAssetName = assetName;
            e->EntityGroupName = group->Name();
            e->UserData = userData;
            events->Fire(Sender(this), std::move(e));
        }
    }
    // Checked again, since OnHide is game code and may have destroyed the logic.
    if (logic && !logic->IsDestroyed()) logic->OnRecycle();
    return true;
}

void EntityComponent::HideAllLoadedEntities(const std::any& userData) {
    // Walks a snapshot. Hiding a parent hides its children too, so an entity later in the snapshot
    // may already be gone, which the Find below detects.
    for (Entity* e : GetAllLoadedEntities())
        if (Find(e->Id())) InternalHide(e->Id(), m_ShuttingDown, userData);
}

void EntityComponent::HideAllLoadingEntities() {
    m_Loading.clear();
    m_Pending.clear();
}

// Requests are dropped first, so a show asked for from a hide callback comes after the clearing
// and stays in progress.
void EntityComponent::HideAll(const std::any& userData) {
    HideAllLoadingEntities();
    HideAllLoadedEntities(userData);
}

Entity* EntityComponent::GetParentEntity(int childEntityId) const {
    const Info* i = Find(childEntityId);
    return i && i->hasParent ? GetEntity(i->parent) : nullptr;
}

std::vector<Entity*> EntityComponent::GetChildEntities(int parentEntityId) const {
    std::vector<Entity*> out;
    if (const Info* i = Find(parentEntityId))
        for (int c : i->children) out.push_back(GetEntity(c));
    return out;
}

// An unknown path is not a failure: it warns and attaches to the parent's own transform. Only a
// missing parent stops it here; the other overload makes the remaining checks.
bool EntityComponent::AttachEntity(int childEntityId, int parentEntityId, const std::string& parentTransformPath,
                                   const std::any& userData) {
    Info* parent = Find(parentEntityId);
    if (!parent) {
        Log::Error("Can not find parent entity '{0}'.", parentEntityId);
        return false;
    }
    Engine::Transform* t = &parent->entity->gameObject()->transform;
    if (!parentTransformPath.empty()) {
        Engine::Transform* found = t->Find(parentTransformPath);
        if (!found) {
            Log::Warning("Can not find transform path '{0}' from parent entity '{1}', attach to the entity itself.",
                         parentTransformPath, parentEntityId);
        } else {
            t = found;
        }
    }
    return AttachEntity(childEntityId, parentEntityId, t, userData);
}

// Both entities must be shown. The checks come before any change, so a refused attach leaves the
// child with its old parent. Attaching to the current parent again is a full detach and attach,
// with all callbacks.
bool EntityComponent::AttachEntity(int childEntityId, int parentEntityId, Engine::Transform* parentTransform,
                                   const std::any& userData) {
    if (childEntityId == parentEntityId) {
        Log::Error("Can not attach entity '{0}' to itself.", childEntityId);
        return false;
    }
    Info* child = Find(childEntityId);
    Info* parent = Find(parentEntityId);
    if (!child || !parent) {
        Log::Error("Can not attach entity '{0}' to entity '{1}': both must be shown.", childEntityId, parentEntityId);
        return false;
    }
    // Climbs from the new parent to its root, looking for the child, as a cycle would make this
    // walk and the recursive hide endless. With 3 under 2 and 2 under 1, attaching 1 to 3 looks at
    // 3, then at 2, whose parent is 1, and is refused.
    for (const Info* p = parent; p && p->hasParent; p = Find(p->parent)) {
        if (p->parent == childEntityId) {
            Log::Error("Can not attach entity '{0}' to its own descendant '{1}'.", childEntityId, parentEntityId);
            return false;
        }
    }
    GameObject* parentGo = parent->entity->gameObject();
    if (!parentTransform) parentTransform = &parentGo->transform;
    // Climbs from the transform's object until it meets the parent entity's object; running out of
    // parents means the transform lies outside that entity.
    GameObject* up = parentTransform->gameObject();
    while (up && up != parentGo) up = up->parent();
    if (!up) {
        Log::Error("Transform of entity '{0}' must belong to the parent entity.", parentEntityId);
        return false;
    }
    if (child->hasParent) Detach(*child, userData, false);
    // Detach ran game callbacks that may have changed the table, so the earlier pointers are not
    // reused.
    child = Find(childEntityId);
    parent = Find(parentEntityId);
    child->entity->gameObject()->transform.SetParent(parentTransform, false);
    child->hasParent = true;
    child->parent = parentEntityId;
    parent->children.push_back(childEntityId);
    // The link is stored on both sides before the callbacks, so GetParentEntity and
    // GetChildEntities already show it inside them. The parent's logic hears first, then the
    // child's.
    EntityLogic* childLogic = child->entity->Logic();
    EntityLogic* parentLogic = parent->entity->Logic();
    if (parentLogic) parentLogic->OnAttached(childLogic, parentTransform, userData);
    if (childLogic) childLogic->OnAttachTo(parentLogic, parentTransform, userData);
    return true;
}

// Puts the child back under its group's root and unlinks both sides before telling the parent's
// logic, then the child's. What is needed from child is read before the callbacks, since these may
// hide the entity and end its entry. child.parent keeps the old id and means nothing while
// hasParent is false.
void EntityComponent::Detach(Info& child, const std::any& userData, bool keepWorld) {
    Info* parent = Find(child.parent);
    child.hasParent = false;
    const int childId = child.entity->Id();
    EntityLogic* childLogic = child.entity->Logic();
    GameObject* go = child.entity->gameObject();
    go->transform.SetParent(&child.entity->m_Group->Root()->transform, keepWorld);
    if (!parent) return;
    auto& c = parent->children;
    c.erase(std::remove(c.begin(), c.end(), childId), c.end());
    EntityLogic* parentLogic = parent->entity->Logic();
    if (parentLogic) parentLogic->OnDetached(childLogic, userData);
    if (childLogic) childLogic->OnDetachFrom(parentLogic, userData);
}

// An entity that is shown but has no parent gives false without a log entry; only an unknown id is
// logged as an error.
bool EntityComponent::DetachEntity(int childEntityId, const std::any& userData) {
    Info* child = Find(childEntityId);
    if (!child) {
        Log::Error("Can not find child entity '{0}'.", childEntityId);
        return false;
    }
    if (!child->hasParent) return false;
    Detach(*child, userData, true);
    return true;
}

void EntityComponent::DetachChildEntities(int parentEntityId, const std::any& userData) {
    Info* parent = Find(parentEntityId);
    if (!parent) return;
    // A copy, because each detach erases from the parent's own list.
    std::vector<int> children = parent->children;
    for (int c : children) DetachEntity(c, userData);
}

void EntityComponent::Update() {
    const float dt = Engine::Time::deltaTime, rdt = Engine::Time::unscaledDeltaTime;
    // Entities shown during the pass start next frame; hidden ones are skipped. One entity's
    // failure does not starve the others: the first error goes on to the caller at the end.
    std::exception_ptr firstError;
    // Fixes the end of the walk, so entities added by an OnUpdate are left for the next frame. The
    // list is not compacted until the loop is over, so the indexes hold.
    const size_t n = m_UpdateList.size();
    for (size_t k = 0; k < n; ++k) {
        Entity* e = m_UpdateList[k];
        if (!e || !e->m_Logic || e->m_Logic->IsDestroyed()) continue;
        try {
            e->m_Logic->OnUpdate(dt, rdt);
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    }
    // By index: a pass may add passes.
    for (size_t k = 0; k < m_Passes.size(); ++k) {
        try {
            m_Passes[k].second->Run(dt, rdt);
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    }
    // Closes the gaps left by hides, only now that the update loop is done, and renumbers the
    // entities: [A, null, C] becomes [A, C] and C's index goes from 2 to 1. InternalHide relies on
    // these indexes.
    if (m_ShownDirty) {
        std::erase(m_Shown, nullptr);
        for (size_t k = 0; k < m_Shown.size(); ++k) m_Shown[k]->m_ShownIndex = k;
        m_ShownDirty = false;
    }
    if (m_UpdateListDirty) {
        std::erase(m_UpdateList, nullptr);
        for (size_t k = 0; k < m_UpdateList.size(); ++k) m_UpdateList[k]->m_UpdateIndex = k;
        m_UpdateListDirty = false;
    }
    // Shows asked for in an earlier frame that need no load; like loaded ones, they are first
    // updated in the next frame.
    const int64_t frame = Engine::Time::frameCount;
    size_t i = 0;
    // Goes by index and reads the size each time, because Complete runs game code that can add or
    // remove pending ids.
    while (i < m_Pending.size()) {
        const int id = m_Pending[i];
        auto it = m_Loading.find(id);
        if (it == m_Loading.end()) {
            m_Pending.erase(m_Pending.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        // A show asked for in frame 10 is passed over while the frame is still 10 and completed in
        // frame 11. The update loop above has already run by then, so its first OnUpdate comes in
        // frame 12.
        if (it->second.frame >= frame) {
            ++i;
            continue;
        }
        // The id leaves both tables before Complete, so callbacks that show or hide entities do
        // not meet a request already being served.
        m_Pending.erase(m_Pending.begin() + static_cast<std::ptrdiff_t>(i));
        Loading l = std::move(it->second);
        m_Loading.erase(it);
        EntityGroup& group = *l.group;
        // A spare instance comes first, then a new one from the template. Neither exists when
        // BeginLoad queued the id for want of a resource component, and that is the failure
        // reported below.
        if (auto* obj = static_cast<InstanceObject*>(group.m_Pool.SpawnObject(l.assetName))) {
            Complete(id, std::move(l), *obj);
        } else if (auto t = m_Templates.find(l.assetName); t != m_Templates.end()) {
            InstanceObject& obj = NewInstance(l, *t->second);
            Complete(id, std::move(l), obj);
        } else {
            FireFailure(id, l, "Resource manager is invalid.");
        }
    }

    // Comes after the shows, so they have had first call on idle instances before the pools do
    // their timed work.
    for (auto& [name, g] : m_Groups) g->m_Pool.Update(rdt);
    // Held back until here so that one failing OnUpdate or pass does not keep the pending shows
    // and the pools from their turn.
    if (firstError) std::rethrow_exception(firstError);
}

// The pass lives behind a unique_ptr, so the returned reference stays valid when m_Passes grows.
// Passes run in the order they were added; a null pass or a repeated key throws.
EntityUpdatePass& EntityComponent::AddUpdatePass(std::string key, std::unique_ptr<EntityUpdatePass> pass) {
    if (!pass) throw std::invalid_argument("An update pass is required.");
    if (GetUpdatePass(key)) throw std::invalid_argument("Update pass '" + key + "' already exists.");
    m_Passes.emplace_back(std::move(key), std::move(pass));
    return *m_Passes.back().second;
}

EntityUpdatePass* EntityComponent::GetUpdatePass(const std::string& key) const {
    for (auto& [k, p] : m_Passes)
        if (k == key) return p.get();
    return nullptr;
}

// The flag comes first, so the hides skip the event and the return to the pool. They need the
// group and its root, so pools and groups go only afterwards.
void EntityComponent::OnDestroy() {
    m_ShuttingDown = true;
    HideAll();
    for (auto& [name, g] : m_Groups) g->m_Pool.Shutdown();
    m_Groups.clear();
    m_Templates.clear();
    m_Shown.clear();
    m_UpdateList.clear();
    m_Passes.clear();
    FrameworkComponent::OnDestroy();
}

}  // namespace Vesk::Framework
