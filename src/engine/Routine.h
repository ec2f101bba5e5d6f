#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Vesk::Engine {

// What a routine asks for after one step: run again next frame, finish, or wait first.
struct RoutineStep {
    enum class Kind { Continue, Done, WaitSeconds, WaitSecondsRealtime, WaitFrames };
    Kind kind = Kind::Continue;
    double amount = 0.0;  // seconds or frames, by kind

    static RoutineStep Continue() { return {Kind::Continue, 0.0}; }
    static RoutineStep Done() { return {Kind::Done, 0.0}; }
    // Scaled time (stops while the time scale is 0).
    static RoutineStep WaitForSeconds(double seconds) { return {Kind::WaitSeconds, seconds}; }
    static RoutineStep WaitForSecondsRealtime(double seconds) { return {Kind::WaitSecondsRealtime, seconds}; }
    // Skips this many further frames before the next step (1 = the same as Continue).
    static RoutineStep WaitFrames(int64_t frames) { return {Kind::WaitFrames, static_cast<double>(frames)}; }
};

// A routine is a callable that is stepped once per frame (or after its wait) until it says Done.
// It keeps its own state in its captures.
using Routine = std::function<RoutineStep()>;

// Builds a routine from a script of actions and waits, run in order:
//   RoutineScript().Do(a).Wait(RoutineStep::WaitForSeconds(1)).While(busy).Do(b).Build()
// Do steps run back to back in one frame until a Wait (or a While whose condition holds).
class RoutineScript {
public:
    RoutineScript& Do(std::function<void()> action) {
        m_Steps.push_back({Kind::Do, std::move(action), {}, {}});
        return *this;
    }
    RoutineScript& Wait(RoutineStep wait) {
        m_Steps.push_back({Kind::Wait, {}, {}, wait});
        return *this;
    }
    // Waits frame by frame while the condition holds (it is tested first when reached).
    RoutineScript& While(std::function<bool()> condition) {
        m_Steps.push_back({Kind::While, {}, std::move(condition), {}});
        return *this;
    }
    Routine Build() const {
        auto steps = std::make_shared<std::vector<Step>>(m_Steps);
        auto next = std::make_shared<size_t>(0);
        return [steps, next]() -> RoutineStep {
            while (*next < steps->size()) {
                auto& s = (*steps)[(*next)];
                switch (s.kind) {
                    case Kind::Do:
                        ++*next;
                        if (s.action) s.action();
                        break;
                    case Kind::Wait: ++*next; return s.wait;
                    case Kind::While:
                        if (s.condition && s.condition()) return RoutineStep::Continue();
                        ++*next;
                        break;
                }
            }
            return RoutineStep::Done();
        };
    }

private:
    enum class Kind { Do, Wait, While };
    struct Step {
        Kind kind;
        std::function<void()> action;
        std::function<bool()> condition;
        RoutineStep wait;
    };
    std::vector<Step> m_Steps;
};

}  // namespace Vesk::Engine
