/*
 * Drives a scene frame by frame, either paced by the clock or with a fixed step, until a quit
 * request, a signal or a limit ends the loop. Each frame first advances the global clocks, then
 * runs queued work and component callbacks from a cached list of the scene's components. That list
 * owns the components, while the per-phase lists only point into it, so they are cleared together.
 * Callbacks run through a guard that reports an exception and lets the frame continue. Shutdown
 * notifies the components before clearing the scene, and no frame runs after it.
 */
#include "engine/Player.h"

#include <chrono>
#include <csignal>
#include <thread>

#include "engine/Console.h"
#include "engine/EventSystem.h"
#include "engine/Input.h"
#include "engine/SceneVersion.h"
#include "engine/Time.h"

namespace Vesk::Engine {
namespace {
std::atomic<int> g_Signal{0};
// Only stores the number, as very little is allowed inside a signal handler; Run polls it before
// each frame.
extern "C" void OnSignal(int sig) { g_Signal.store(sig); }
}  // namespace

// The player constructed last becomes the current one.
Player::Player(Scene& scene) : m_Scene(scene) {
    s_Current = this;
    Scene::SetActive(&scene);
}

Player::~Player() {
    ClearFrame();
    // A newer player may have taken over as current; leave it in place.
    if (s_Current == this) s_Current = nullptr;
}

// Catches only what derives from std::exception; anything else leaves the frame. An empty task is
// reported too, since calling it throws std::bad_function_call.
template <class Fn>
void Player::Guard(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        ReportError(e);
    }
}

// Called from Guard's catch block, so an exception thrown by onError itself is not caught there.
void Player::ReportError(const std::exception& e) {
    if (onError)
        onError(e);
    else
        Console::LogError(std::string("Unhandled exception: ") + e.what());
}

void Player::ProcessInput() {
    // Taken every frame, so nothing queued while no event system listens piles up.
    const auto samples = Input::TakeFrameSamples();
    EventSystem* es = EventSystem::Current(&m_Scene);
    if (!es) return;
    // A handler may destroy the event system's object; keep it alive until it returns.
    auto keep = es->weak_from_this().lock();
    const EventSystem::ErrorSink sink = [this](const std::exception& e) { ReportError(e); };
    Guard([&] { es->Process(samples, sink); });
}

void Player::Post(Task task) {
    std::lock_guard lock(m_PostMutex);
    m_Posted.push_back(std::move(task));
}

// Takes no lock, unlike Post: call it on the thread that runs Step.
void Player::AddPollHook(Task hook) { m_PollHooks.push_back(std::move(hook)); }

void Player::DrainPosted() {
    std::vector<Task> tasks;
    {
        std::lock_guard lock(m_PostMutex);
        // Swapping lets the tasks run without the lock, so a task may call Post without deadlock;
        // what it posts waits for the next frame.
        tasks.swap(m_Posted);
    }
    for (auto& t : tasks) Guard(t);
}

void Player::Step(float unscaledDeltaTime) {
    if (m_Quitted) return;
    Time::unscaledDeltaTime = unscaledDeltaTime;
    // With timeScale 0.5, a 0.02 s frame adds 0.01 to the scaled time and 0.02 to the unscaled.
    // The clocks move first, so hooks and components see the new frame's time.
    Time::deltaTime = unscaledDeltaTime * Time::timeScale;
    Time::unscaledTime += unscaledDeltaTime;
    Time::realtimeSinceStartup += unscaledDeltaTime;
    Time::time += Time::deltaTime;
    ++Time::frameCount;

    for (auto& hook : m_PollHooks) Guard(hook);
    DrainPosted();

    // The walk over the scene is the expensive part of a frame with many objects: reuse the
    // last one while the scene's shape is unchanged.
    if (m_FrameVersion != SceneVersion::value || m_FrameScene != &m_Scene) {
        ClearFrame();
        m_Scene.CollectComponents(m_Frame);
        m_FrameVersion = SceneVersion::value;
        m_FrameScene = &m_Scene;
        m_AllStarted = false;
        for (auto& c : m_Frame) {
            if (!c->m_NoUpdate) m_Updates.push_back(c.get());
            if (!c->m_NoLateUpdate) m_LateUpdates.push_back(c.get());
        }
    }
    if (!m_AllStarted) {
        bool pending = false;
        for (auto& c : m_Frame) {
            if (c->m_Started || c->IsDestroyed()) continue;
            // One disabled, unstarted component keeps m_AllStarted false, so this loop runs again
            // each frame until it has started or is gone.
            if (!c->enabled) {
                pending = true;  // starts once it is enabled
                continue;
            }
            // Set before the call, so a Start that throws is not tried again.
            c->m_Started = true;
            Guard([&] { c->Start(); });
        }
        m_AllStarted = !pending;
    }
    // Pointer events before Update, so components see this frame's input.
    ProcessInput();
    // A component whose Update turned out to be the base one is dropped after the walk.
    auto walk = [this](std::vector<Component*>& list, bool Component::*none, void (Component::*fn)()) {
        bool drop = false;
        for (Component* c : list) {
            if (!c->m_Started || c->IsDestroyed() || !c->enabled) continue;
            Guard([&] { (c->*fn)(); });
            // Reading the flag after the call is valid even if the component destroyed itself,
            // because m_Frame still owns it. Erasing waits until the loop ends, as it would
            // invalidate the iteration.
            drop |= c->*none;
        }
        if (drop) std::erase_if(list, [none](Component* c) { return c->*none; });
    };
    walk(m_Updates, &Component::m_NoUpdate, &Component::Update);
    // Routines after Update, so a routine sees this frame's state.
    if (!m_RoutinedValid || m_RoutineEpoch != Component::s_RoutineEpoch) {
        m_Routined.clear();
        for (auto& c : m_Frame)
            if (c->HasRoutines()) m_Routined.push_back(c.get());
        m_RoutineEpoch = Component::s_RoutineEpoch;
        m_RoutinedValid = true;
    }
    for (Component* c : m_Routined) {
        // `enabled` is not tested: routines of a started component go on while it is disabled.
        if (!c->HasRoutines() || !c->m_Started || c->IsDestroyed()) continue;
        Guard([&] { c->AdvanceRoutines(); });
    }
    walk(m_LateUpdates, &Component::m_NoLateUpdate, &Component::LateUpdate);
    m_Scene.FlushDestroyed();
    // Hold no destroyed component past the frame that destroyed it.
    if (m_FrameVersion != SceneVersion::value) ClearFrame();
    if (m_RenderHook) Guard(m_RenderHook);
}

// Leaves m_FrameVersion as it is. That works because callers clear when the version already
// differs, when they refill at once, or when no further frame will run.
void Player::ClearFrame() {
    m_Updates.clear();
    m_LateUpdates.clear();
    m_Routined.clear();
    m_RoutinedValid = false;
    m_Frame.clear();
}

void Player::SetFocus(bool hasFocus) {
    // A fresh list of owning pointers keeps each component alive through the loop, even if a
    // handler destroys some.
    std::vector<std::shared_ptr<Component>> all;
    m_Scene.CollectComponents(all);
    for (auto& c : all) Guard([&] { c->OnApplicationFocus(hasFocus); });
}

void Player::SetPause(bool paused) {
    std::vector<std::shared_ptr<Component>> all;
    m_Scene.CollectComponents(all);
    for (auto& c : all) Guard([&] { c->OnApplicationPause(paused); });
}

void Player::RequestQuit(int exitCode) {
    // Stored before the flag, so a loop that sees the request also sees its exit code. The frame
    // in progress still completes.
    m_ExitCode = exitCode;
    m_QuitRequested.store(true);
}

void Player::Quit() {
    if (m_Quitted) return;
    // Set before the callbacks, so a nested Quit returns at once and Step does nothing from here
    // on.
    m_Quitted = true;
    ClearFrame();
    std::vector<std::shared_ptr<Component>> all;
    m_Scene.CollectComponents(all, false);
    for (auto& c : all) Guard([&] { c->OnApplicationQuit(); });
    Guard([&] { m_Scene.Clear(); });
}

int Player::Run(const PlayerOptions& options) {
    using Clock = std::chrono::steady_clock;
    targetFrameRate = options.targetFrameRate;
    Time::timeScale = options.timeScale;
    void (*oldInt)(int) = SIG_DFL;
    void (*oldTerm)(int) = SIG_DFL;
    if (options.handleSignals) {
        // Clears a signal left over from an earlier run, which would otherwise end this one before
        // its first frame.
        g_Signal.store(0);
        oldInt = std::signal(SIGINT, OnSignal);
        oldTerm = std::signal(SIGTERM, OnSignal);
    }
    auto start = Clock::now();
    auto last = start;
    auto nextFrame = start;
    int64_t frames = 0;
    double elapsed = 0.0;
    m_Interrupted = false;
    // The request flag is not reset here: a quit requested before Run ends it with no frame run.
    while (!m_QuitRequested.load()) {
        if (g_Signal.load() != 0) {
            Console::Log("Signal received, quitting.");
            m_Interrupted = true;
            break;
        }
        if (options.maxFrames && frames >= *options.maxFrames) break;
        if (options.maxSeconds && elapsed >= *options.maxSeconds) break;
        float dt;
        if (options.fixedDeltaTime) {
            dt = static_cast<float>(*options.fixedDeltaTime);
        } else {
            auto now = Clock::now();
            dt = static_cast<float>(
                std::min(std::chrono::duration<double>(now - last).count(), options.maximumDeltaTime));
            last = now;
        }
        Step(dt);
        ++frames;
        // Fixed steps add up exactly what was simulated: with 0.25 s steps and maxSeconds 1, the
        // loop stops after 4 frames. This mode never sleeps.
        elapsed += options.fixedDeltaTime ? dt : 0.0;
        if (!options.fixedDeltaTime) {
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            double fps = targetFrameRate > 0 ? targetFrameRate : 0;
            if (fps > 0) {
                // The deadline moves on from the previous deadline, not from now, so small
                // oversleeps do not add up. At 50 fps a frame that took 5 ms sleeps about 15 ms.
                // The rate is read every frame; zero or less means no pacing.
                nextFrame += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
                auto now = Clock::now();
                if (nextFrame > now)
                    std::this_thread::sleep_until(nextFrame);
                else
                    nextFrame = now;  // running behind: do not try to catch up in a burst
            }
        }
    }
    // Runs while the handlers are still installed, so another SIGINT during shutdown only sets the
    // flag.
    Quit();
    if (options.handleSignals) {
        std::signal(SIGINT, oldInt);
        std::signal(SIGTERM, oldTerm);
    }
    return m_ExitCode;
}

}  // namespace Vesk::Engine
