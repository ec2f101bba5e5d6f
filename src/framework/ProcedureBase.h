#pragma once
#include <string>
#include <string_view>

namespace Vesk::Framework {

class ProcedureOwner;

// A state of the procedure machine. Subclasses override the callbacks they need; each gets the
// owner, which also carries named integer variables from one procedure to the next.
class ProcedureBase {
public:
    virtual ~ProcedureBase() = default;

    // The class name the procedure is registered and changed to under ("ProcedureLaunch").
    virtual std::string_view Name() const = 0;

    virtual void OnInit(ProcedureOwner& /*owner*/) {}
    virtual void OnEnter(ProcedureOwner& /*owner*/) {}
    virtual void OnUpdate(ProcedureOwner& /*owner*/, float /*elapseSeconds*/, float /*realElapseSeconds*/) {}
    virtual void OnLeave(ProcedureOwner& /*owner*/, bool /*isShutdown*/) {}
    virtual void OnDestroy(ProcedureOwner& /*owner*/) {}

protected:
    // Leaves this procedure and enters the named one.
    void ChangeState(ProcedureOwner& owner, std::string_view procedureName);
    template <class T>
    void ChangeState(ProcedureOwner& owner) {
        ChangeState(owner, T::StaticName());
    }
};

}  // namespace Vesk::Framework

// Declares Name()/StaticName() for a procedure class.
#define VESK_PROCEDURE_NAME(cls)                                    \
    static constexpr std::string_view StaticName() { return #cls; } \
    std::string_view Name() const override { return StaticName(); }
