#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/FrameworkComponent.h"
#include "framework/ProcedureOwner.h"

namespace Vesk::Framework {

// Makes procedures by class name; the host registers its procedure classes here.
class ProcedureRegistry {
public:
    using Factory = std::function<std::unique_ptr<ProcedureBase>()>;
    void Register(std::string name, Factory factory) { m_Factories[std::move(name)] = std::move(factory); }
    template <class T>
    void Register() {
        Register(std::string(T::StaticName()), [] { return std::make_unique<T>(); });
    }
    std::unique_ptr<ProcedureBase> Create(const std::string& name) const;
    bool Has(const std::string& name) const { return m_Factories.contains(name); }
    std::vector<std::string> Names() const;

private:
    std::map<std::string, Factory> m_Factories;
};

// The procedure manager. It is configured with the procedure classes to create and the entrance
// procedure; it enters the entrance procedure on its first update, once every component of the
// scene has started.
class ProcedureComponent : public FrameworkComponent {
public:
    std::vector<std::string> availableProcedureTypeNames;
    std::string entranceProcedureTypeName;
    std::shared_ptr<const ProcedureRegistry> registry;

    ProcedureOwner& Owner() { return m_Owner; }
    ProcedureBase* CurrentProcedure() const { return m_Owner.CurrentProcedure(); }
    float CurrentProcedureTime() const { return m_Owner.CurrentProcedureTime(); }
    bool HasProcedure(const std::string& name) const { return m_Owner.HasProcedure(name); }
    ProcedureBase* GetProcedure(const std::string& name) const { return m_Owner.GetProcedure(name); }

    void Update() override;
    // The procedures are left (with the shutdown flag) and destroyed when the application
    // quits, while every other component is still alive.
    void OnApplicationQuit() override;
    void OnDestroy() override;

private:
    void StartProcedures();
    ProcedureOwner m_Owner;
    bool m_Started = false;
};

}  // namespace Vesk::Framework
