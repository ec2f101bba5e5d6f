/*
 * Ties a script-side handle to an entity that the framework shows later. New builds the handle and
 * requests the entity with the handle itself as user data; CEntityLogic takes it from there and
 * passes the manager's callbacks on. Until the entity is shown, placement setters write to the
 * shared configuration, which OnShow copies to the transform. mUnit marks the shown state: OnShow
 * sets it, OnHide clears it, and the accessors reach the scene object through it.
 */
#include "lua/CEntity.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/GameObject.h"
#include "lua/EntityExtension.h"

namespace Vesk {

using Engine::Vector3;

// Restores the declared defaults, with a scale of one rather than zero. Dropping parent and
// OnCreate also releases whatever the record kept alive through them.
void CEntity::Config::Clear() {
    Asset.clear();
    Group.clear();
    Priority = 0;
    Pos = {};
    Euler = {};
    Scale = {1.0f, 1.0f, 1.0f};
    parent.reset();
    OnCreate = nullptr;
}

CEntity::CEntity(std::shared_ptr<Config> cfg) : mCfg(std::move(cfg)) {
    if (!mCfg) throw std::invalid_argument("CEntity needs a configuration.");
}

// Requesting is a separate step because shared_from_this works only once a shared_ptr owns the
// object, which is not yet so inside the constructor.
std::shared_ptr<CEntity> CEntity::New(std::shared_ptr<Config> cfg) {
    std::shared_ptr<CEntity> e(new CEntity(std::move(cfg)));
    e->Request();
    return e;
}

void CEntity::Request() {
    // The std::any holds exactly a shared_ptr<CEntity>, also for a derived handle; OwnerOf matches
    // on that type.
    std::any self = shared_from_this();
    const std::string& g = mCfg->Group;
    const int p = mCfg->Priority;
    if (p != 0)
        mId = EntityExtension::ShowEntity<CEntityLogic>(mCfg->Asset, p, std::move(self));
    else if (g.empty())
        mId = EntityExtension::ShowEntity<CEntityLogic>(mCfg->Asset, std::move(self));
    else
        mId = EntityExtension::ShowEntity<CEntityLogic>(mCfg->Asset, g, std::move(self));
}

void CEntity::Destroy() {
    // The flag is set before any other work, so a call that comes back in while hiding returns
    // here.
    if (m_Destroyed) return;
    m_Destroyed = true;
    // Clearing empties the record for other holders of it too. From here on the setters have no
    // buffer, and a show that still arrives leaves the transform alone.
    if (mCfg) mCfg->Clear();  // back to the pool once no script holds it any more
    mCfg.reset();
    EntityExtension::Manager().HideEntity(mId);
}

void CEntity::OnShow(CEntityLogic* ent) {
    // Set before the callback runs, so OnCreate already finds the scene object through this
    // handle.
    mUnit = ent;
    if (!mCfg || !ent) return;
    auto& t = *ent->CachedTransform();
    t.localPosition = mCfg->Pos;
    t.SetLocalEulerAngles(mCfg->Euler);
    t.localScale = mCfg->Scale;
    if (mCfg->OnCreate) {
        // Destroy clears mCfg->OnCreate, which would destroy the function object while it runs;
        // the local copy outlives the call.
        auto onCreate = mCfg->OnCreate;  // the callback may destroy this handle
        onCreate();
    }
}

void CEntity::OnHide() { mUnit = nullptr; }

Engine::GameObject* CEntity::GetGameObject() const { return mUnit ? mUnit->gameObject() : nullptr; }

bool CEntity::AttachParent(const std::shared_ptr<CEntity>& entity, const std::string& parentPath,
                           const std::any& userdata) {
    if (!entity) throw std::invalid_argument("AttachParent needs a parent entity.");
    return EntityExtension::Manager().AttachEntity(mId, entity->mId, parentPath, userdata);
}

bool CEntity::DetachParent(const std::any& userdata) { return EntityExtension::Manager().DetachEntity(mId, userdata); }

void CEntity::SetName(const std::string& name) {
    if (auto* go = GetGameObject()) go->name = name;
}

std::string CEntity::GetName() const {
    if (auto* go = GetGameObject()) return go->name;
    return mCfg ? mCfg->Asset : std::string();
}

// Without a scene object the result is the zero vector, not the buffered position.
Vector3 CEntity::GetPosition(bool world) const {
    auto* go = GetGameObject();
    if (!go) return {};
    return world ? go->transform.position() : go->transform.localPosition;
}

void CEntity::SetPosition(Vector3 pos, bool world) {
    if (auto* go = GetGameObject()) {
        if (world)
            go->transform.SetPosition(pos);
        else
            go->transform.localPosition = pos;
    } else if (mCfg) {
        // The buffer does not record the space: OnShow applies it as the local position.
        mCfg->Pos = pos;
    }
}

void CEntity::SetEuler(Vector3 euler, bool world) {
    if (auto* go = GetGameObject()) {
        if (world)
            go->transform.SetRotation(Engine::Quaternion::Euler(euler));
        else
            go->transform.SetLocalEulerAngles(euler);
    } else if (mCfg) {
        mCfg->Euler = euler;
    }
}

void CEntity::SetScale(Vector3 scale) {
    if (auto* go = GetGameObject())
        go->transform.localScale = scale;
    else if (mCfg)
        mCfg->Scale = scale;
}

// Does nothing unless both entities are shown, as a position exists only on a scene object.
void CEntity::LookAt(const std::shared_ptr<CEntity>& ent) {
    if (!ent) return;
    auto* other = ent->GetGameObject();
    if (GetGameObject() && other) LookAt(other->transform.position());
}

void CEntity::LookAt(Vector3 worldPos) {
    auto* go = GetGameObject();
    if (!go) return;
    // Forward (+z) toward the point, up kept as near world up as the direction allows.
    Vector3 d = worldPos - go->transform.position();
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // A target at the entity's own position gives no direction, and dividing by len would fail;
    // the rotation stays as it is.
    if (len < 1e-6f) return;
    constexpr float kDeg = 57.29577951308232f;
    const float yaw = std::atan2(d.x, d.z) * kDeg;
    // Rounding can push the ratio just past 1, where asin gives NaN, hence the clamp. The minus
    // sign makes a target above a negative pitch: d = (1, 0, 0) gives yaw 90 and pitch 0, d = (0,
    // 1, 0) gives yaw 0 and pitch -90.
    const float pitch = -std::asin(std::clamp(d.y / len, -1.0f, 1.0f)) * kDeg;
    go->transform.SetRotation(Engine::Quaternion::Euler({pitch, yaw, 0.0f}));
}

void CEntity::SetActive(bool value) {
    if (auto* go = GetGameObject()) go->SetActive(value);
}

bool CEntity::IsActive() const {
    auto* go = GetGameObject();
    return go && go->activeSelf();
}

// ---- CEntityLogic ---------------------------------------------------------------------------

std::shared_ptr<CEntity> CEntityLogic::OwnerOf(const std::any& userData) {
    // The pointer form of any_cast yields null on another type instead of throwing, so a wrong
    // type and an empty handle end in the same error.
    const auto* p = std::any_cast<std::shared_ptr<CEntity>>(&userData);
    if (!p || !*p) throw std::invalid_argument("The user data of a CEntityLogic entity must be a CEntity.");
    return *p;
}

void CEntityLogic::OnInit(const std::any& userData) {
    EntityLogic::OnInit(userData);
    m_Owner = OwnerOf(userData);
    m_Owner->OnInit();
}

void CEntityLogic::OnShow(const std::any& userData) {
    m_Owner = OwnerOf(userData);
    // The creation callback can lead to OnRecycle, which resets m_Owner; this copy keeps the
    // handle alive until its OnShow has returned.
    auto keep = m_Owner;
    // A changed count after the callback means a hide happened in between, for example 3 before
    // and 4 after. Running the base OnShow then would show the entity again.
    const uint64_t hides = HideCount();
    keep->OnShow(this);
    if (HideCount() != hides) return;  // destroyed from its creation callback: stays hidden
    EntityLogic::OnShow(userData);
}

void CEntityLogic::OnHide(bool isShutdown, const std::any& userData) {
    EntityLogic::OnHide(isShutdown, userData);
    // The local copy keeps the handle alive through its own callback, even if that resets m_Owner.
    // The forwards below do the same.
    if (auto keep = m_Owner) keep->OnHide();
}

void CEntityLogic::OnAttached(Framework::EntityLogic* childEntity, Engine::Transform* parentTransform,
                              const std::any& userData) {
    EntityLogic::OnAttached(childEntity, parentTransform, userData);
    if (auto keep = m_Owner) keep->OnAttached();
}

void CEntityLogic::OnDetached(Framework::EntityLogic* childEntity, const std::any& userData) {
    EntityLogic::OnDetached(childEntity, userData);
    if (auto keep = m_Owner) keep->OnDetached();
}

void CEntityLogic::OnAttachTo(Framework::EntityLogic* parentEntity, Engine::Transform* parentTransform,
                              const std::any& userData) {
    EntityLogic::OnAttachTo(parentEntity, parentTransform, userData);
    if (auto keep = m_Owner) keep->OnAttachTo();
}

void CEntityLogic::OnDetachFrom(Framework::EntityLogic* parentEntity, const std::any& userData) {
    EntityLogic::OnDetachFrom(parentEntity, userData);
    if (auto keep = m_Owner) keep->OnDetachFrom();
}

void CEntityLogic::OnRecycle() {
    EntityLogic::OnRecycle();
    m_Owner.reset();
}

void CEntityLogic::OnDestroy() {
    // The handle may already point at another logic object or at none, so only a pointer to this
    // one is cleared. Without this it would dangle once the object is gone.
    if (m_Owner && m_Owner->mUnit == this) m_Owner->mUnit = nullptr;
    m_Owner.reset();
    EntityLogic::OnDestroy();
}

}  // namespace Vesk
