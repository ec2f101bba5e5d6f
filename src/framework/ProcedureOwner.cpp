/*
 * Runs one procedure at a time and passes control through its callbacks. Initialize comes first,
 * then Start, then Update each frame. ChangeState may be called from inside OnEnter or OnUpdate,
 * because the owner changes no state after those calls. Shutdown ends the run, and the destructor
 * calls it too.
 */
#include "framework/ProcedureOwner.h"

#include "framework/Log.h"

namespace Vesk::Framework {

void ProcedureBase::ChangeState(ProcedureOwner& owner, std::string_view procedureName) {
    owner.ChangeState(procedureName);
}

ProcedureOwner::~ProcedureOwner() { Shutdown(); }

void ProcedureOwner::Initialize(std::vector<std::unique_ptr<ProcedureBase>> procedures) {
    // Stored before OnInit runs, so a procedure can already look up the others. m_Current is not
    // reset here, so call this on a new owner or after Shutdown.
    m_Procedures = std::move(procedures);
    m_Shutdown = false;
    for (auto& p : m_Procedures) p->OnInit(*this);
}

ProcedureBase* ProcedureOwner::GetProcedure(std::string_view name) const {
    for (auto& p : m_Procedures)
        if (p->Name() == name) return p.get();
    return nullptr;
}

bool ProcedureOwner::HasProcedure(std::string_view name) const { return GetProcedure(name) != nullptr; }

std::string_view ProcedureOwner::CurrentProcedureName() const {
    return m_Current ? m_Current->Name() : std::string_view{};
}

bool ProcedureOwner::Start(std::string_view name) {
    auto* p = GetProcedure(name);
    if (!p) {
        Log::Error("Can not start procedure '{0}' which is not exist.", name);
        return false;
    }
    m_Current = p;
    m_CurrentTime = 0.0f;
    if (onStateChanged) onStateChanged(p->Name());
    p->OnEnter(*this);
    return true;
}

void ProcedureOwner::Update(float elapseSeconds, float realElapseSeconds) {
    if (!m_Current || m_Shutdown) return;
    m_CurrentTime += elapseSeconds;
    m_Current->OnUpdate(*this, elapseSeconds, realElapseSeconds);
}

void ProcedureOwner::ChangeState(std::string_view name) {
    auto* next = GetProcedure(name);
    if (!next) {
        Log::Error("Can not change state to procedure '{0}' which is not exist.", name);
        return;
    }
    // The old procedure and its time are still current during OnLeave. Changing to the current
    // name leaves and re-enters it.
    if (m_Current) m_Current->OnLeave(*this, false);
    m_Current = next;
    m_CurrentTime = 0.0f;
    if (onStateChanged) onStateChanged(next->Name());
    next->OnEnter(*this);
}

void ProcedureOwner::Shutdown() {
    if (m_Shutdown) return;
    // Set before the callbacks, so a Shutdown called from within one returns at once.
    m_Shutdown = true;
    if (m_Current) {
        auto* cur = m_Current;
        cur->OnLeave(*this, true);
    }
    m_Current = nullptr;
    // The procedures stay allocated until the owner is destroyed or Initialize replaces them.
    for (auto& p : m_Procedures) p->OnDestroy(*this);
}

std::optional<ProcedureOwner::Variable> ProcedureOwner::GetData(const std::string& name) const {
    auto it = m_Data.find(name);
    if (it == m_Data.end()) return std::nullopt;
    return it->second;
}

int32_t ProcedureOwner::GetInt32(const std::string& name) const {
    auto v = GetData(name);
    if (!v) return 0;
    // A 64-bit value keeps only its low 32 bits: 4294967301 gives 5.
    return std::visit([](auto x) { return static_cast<int32_t>(x); }, *v);
}

int64_t ProcedureOwner::GetInt64(const std::string& name) const {
    auto v = GetData(name);
    if (!v) return 0;
    return std::visit([](auto x) { return static_cast<int64_t>(x); }, *v);
}

}  // namespace Vesk::Framework
