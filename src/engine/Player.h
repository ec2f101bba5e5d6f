#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/Scene.h"

namespace Vesk::Engine {

struct PlayerOptions {
    double targetFrameRate = 60.0;         // real-time mode: frames per second to aim for
    std::optional<double> fixedDeltaTime;  // fixed-step mode: every frame advances exactly this
    std::optional<int64_t> maxFrames;      // stop after this many frames
    std::optional<double> maxSeconds;      // stop after this much real (or fixed-step) time
    float timeScale = 1.0f;
    double maximumDeltaTime = 1.0 / 3.0;  // real-time mode: a stalled frame counts as at most this
    bool handleSignals = true;            // SIGINT/SIGTERM request a clean quit
};

// The frame loop. Per frame: poll hooks and cross-thread work, Start for new components, Update,
// routines, LateUpdate for every enabled component of active objects in scene order, then deferred
// destruction. Quitting sends OnApplicationQuit to every component and destroys the scene.
class Player {
public:
    using Task = std::function<void()>;
    // Called for every exception that escapes a component; the frame goes on with the next one.
    using ErrorHandler = std::function<void(const std::exception&)>;

    explicit Player(Scene& scene);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Runs until a quit is requested or a bound is reached; returns the exit code.
    int Run(const PlayerOptions& options);
    // Advances exactly one frame of `unscaledDeltaTime` real seconds.
    void Step(float unscaledDeltaTime);
    // Sends OnApplicationQuit and destroys the scene. Idempotent.
    void Quit();

    void RequestQuit(int exitCode = 0);
    bool QuitRequested() const { return m_QuitRequested.load(); }
    int ExitCode() const { return m_ExitCode; }
    // The last Run ended on SIGINT or SIGTERM.
    bool Interrupted() const { return m_Interrupted; }

    // Raise OnApplicationFocus / OnApplicationPause on every component now (Application::SetFocus
    // and SetPaused call these on a change of state).
    void SetFocus(bool hasFocus);
    void SetPause(bool paused);

    // Work posted from any thread runs on the main thread at the start of the next frame.
    void Post(Task task);
    // Runs at the start of every frame, before components update (HTTP, WebSocket polling).
    void AddPollHook(Task hook);
    // Runs at the end of every frame, after its updates and deferred destruction: where a
    // renderer draws. Empty (the default): nothing is drawn.
    void SetRenderHook(Task hook) { m_RenderHook = std::move(hook); }

    double targetFrameRate = 60.0;
    ErrorHandler onError;
    // Where an exception that escaped a component or handler goes: onError, else the console.
    void ReportError(const std::exception& e);

    Scene& scene() { return m_Scene; }
    static Player* Current() { return s_Current; }

private:
    void DrainPosted();
    void ProcessInput();
    void ClearFrame();
    template <class Fn>
    void Guard(Fn&& fn);

    Scene& m_Scene;
    std::mutex m_PostMutex;
    std::vector<Task> m_Posted;
    std::vector<Task> m_PollHooks;
    Task m_RenderHook;
    std::vector<std::shared_ptr<Component>> m_Frame;  // what the last walk over the scene found
    // The parts of m_Frame with something to do per frame, in the same order (m_Frame owns them):
    // components whose Update or LateUpdate is their own, and those that had routines when
    // last looked at (re-collected when a component gets its first routine).
    std::vector<Component*> m_Updates, m_LateUpdates, m_Routined;
    uint64_t m_RoutineEpoch = 0;
    bool m_RoutinedValid = false;
    uint64_t m_FrameVersion = ~uint64_t{0};
    const Scene* m_FrameScene = nullptr;
    bool m_AllStarted = false;  // every component of m_Frame has started (or is gone)
    std::atomic<bool> m_QuitRequested{false};
    int m_ExitCode = 0;
    bool m_Interrupted = false;
    bool m_Quitted = false;
    static inline Player* s_Current = nullptr;
};

}  // namespace Vesk::Engine
