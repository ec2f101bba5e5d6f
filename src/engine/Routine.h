#pragma once
#include <cstdint>
#include <functional>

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

}  // namespace Vesk::Engine
