/*
 * Creates the configured procedures by name and drives their state machine from the component's
 * callbacks. The first Update creates them and enters the entrance procedure; later ones pass on
 * the frame times. Quitting and destruction both shut the owner down.
 */
#include "framework/ProcedureComponent.h"

#include "engine/Time.h"
#include "framework/Log.h"

namespace Vesk::Framework {

std::unique_ptr<ProcedureBase> ProcedureRegistry::Create(const std::string& name) const {
    auto it = m_Factories.find(name);
    return it == m_Factories.end() ? nullptr : it->second();
}

std::vector<std::string> ProcedureRegistry::Names() const {
    std::vector<std::string> out;
    for (auto& [n, f] : m_Factories) out.push_back(n);
    return out;
}

void ProcedureComponent::StartProcedures() {
    // Set first, so a start that fails is not tried again every frame.
    m_Started = true;
    std::vector<std::unique_ptr<ProcedureBase>> procedures;
    for (auto& name : availableProcedureTypeNames) {
        auto p = registry ? registry->Create(name) : nullptr;
        if (!p) {
            Log::Error("Can not create procedure instance '{0}'.", name);
            // One unknown name does not stop the others; a null registry fails them all.
            continue;
        }
        procedures.push_back(std::move(p));
    }
    m_Owner.Initialize(std::move(procedures));
    if (entranceProcedureTypeName.empty()) {
        Log::Error("Entrance procedure is invalid.");
        return;
    }
    m_Owner.Start(entranceProcedureTypeName);
}

void ProcedureComponent::Update() {
    if (!m_Started) {
        // Entered here rather than in Start: every other component has started by now.
        StartProcedures();
        return;
    }
    m_Owner.Update(Engine::Time::deltaTime, Engine::Time::unscaledDeltaTime);
}

void ProcedureComponent::OnApplicationQuit() { m_Owner.Shutdown(); }

void ProcedureComponent::OnDestroy() {
    // Does nothing after a quit, as the owner ignores a second Shutdown.
    m_Owner.Shutdown();
    FrameworkComponent::OnDestroy();
}

}  // namespace Vesk::Framework
