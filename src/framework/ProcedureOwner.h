#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/ProcedureBase.h"

namespace Vesk::Framework {

// The state machine that runs procedures, and the holder of their shared named variables.
class ProcedureOwner {
public:
    using Variable = std::variant<int32_t, int64_t>;

    ProcedureOwner() = default;
    ~ProcedureOwner();
    ProcedureOwner(const ProcedureOwner&) = delete;
    ProcedureOwner& operator=(const ProcedureOwner&) = delete;

    // Takes the procedures and calls OnInit on each, in order.
    void Initialize(std::vector<std::unique_ptr<ProcedureBase>> procedures);
    // Enters the named procedure (the first time). Returns false when it is unknown.
    bool Start(std::string_view name);
    void Update(float elapseSeconds, float realElapseSeconds);
    // Leave(true) on the current procedure, then OnDestroy on every procedure.
    void Shutdown();

    bool HasProcedure(std::string_view name) const;
    ProcedureBase* GetProcedure(std::string_view name) const;
    ProcedureBase* CurrentProcedure() const { return m_Current; }
    std::string_view CurrentProcedureName() const;
    float CurrentProcedureTime() const { return m_CurrentTime; }
    bool IsRunning() const { return m_Current != nullptr; }

    // Leaves the current procedure and enters the named one. Unknown names are logged and ignored.
    void ChangeState(std::string_view name);

    // Named variables: 32- and 64-bit integers.
    void SetData(const std::string& name, int32_t value) { m_Data[name] = value; }
    void SetData(const std::string& name, int64_t value) { m_Data[name] = value; }
    bool HasData(const std::string& name) const { return m_Data.contains(name); }
    bool RemoveData(const std::string& name) { return m_Data.erase(name) > 0; }
    std::optional<Variable> GetData(const std::string& name) const;
    // The value as a 32/64-bit integer (0 when absent).
    int32_t GetInt32(const std::string& name) const;
    int64_t GetInt64(const std::string& name) const;

    // Observers (tests, the inspector): called after each state change with the new name.
    std::function<void(std::string_view)> onStateChanged;

private:
    std::vector<std::unique_ptr<ProcedureBase>> m_Procedures;
    ProcedureBase* m_Current = nullptr;
    float m_CurrentTime = 0.0f;
    bool m_Shutdown = false;
    std::map<std::string, Variable> m_Data;
};

}  // namespace Vesk::Framework
