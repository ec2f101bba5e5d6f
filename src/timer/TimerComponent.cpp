#include "timer/TimerComponent.h"

#include <stdexcept>
#include <utility>

#include "engine/Time.h"

namespace Vesk {

std::shared_ptr<TimerHelper> TimerComponent::NewHelper() {
    auto helper = std::make_shared<TimerHelper>();
    helper->init();
    return helper;
}

void TimerComponent::Awake() {
    FrameworkComponent::Awake();
    mHelper = NewHelper();
    mUnscaledTimeHelper = NewHelper();
}

void TimerComponent::Update() {
    if (!mHelper || !mUnscaledTimeHelper) return;
    mTimerCount = mHelper->Count();
    // Hold our own references: a handler may call DeleteAll and replace the members mid-tick.
    // A failure in the game-time tick propagates and skips the real-time tick for this frame.
    std::shared_ptr<TimerHelper> game = mHelper;
    game->tick(Engine::Time::deltaTime);
    std::shared_ptr<TimerHelper> unscaled = mUnscaledTimeHelper;
    unscaled->tick(Engine::Time::unscaledDeltaTime);
}

void TimerComponent::OnDestroy() {
    // Drop the handlers (and whatever script references they hold) while the rest of the scene,
    // the script environment included, is still alive.
    if (mHelper) mHelper->release();
    if (mUnscaledTimeHelper) mUnscaledTimeHelper->release();
    FrameworkComponent::OnDestroy();
}

TimerHelper& TimerComponent::Game() {
    if (!mHelper || !mHelper->IsReady())
        throw std::logic_error("TimerComponent used before Awake or after destruction");
    return *mHelper;
}

TimerHelper& TimerComponent::Unscaled() {
    if (!mUnscaledTimeHelper || !mUnscaledTimeHelper->IsReady())
        throw std::logic_error("TimerComponent used before Awake or after destruction");
    return *mUnscaledTimeHelper;
}

int32_t TimerComponent::Add(int32_t delay, int32_t cycle, TimerHelper::Handler handler) {
    return Game().add(delay, cycle, std::move(handler));
}

int32_t TimerComponent::AddUnscaled(int32_t delay, int32_t cycle, TimerHelper::Handler handler) {
    return Unscaled().add(delay, cycle, std::move(handler));
}

void TimerComponent::Delete(int32_t id) {
    if (mHelper) mHelper->del(id);
}

void TimerComponent::DeleteUnscaled(int32_t id) {
    if (mUnscaledTimeHelper) mUnscaledTimeHelper->del(id);
}

void TimerComponent::DeleteAll() {
    auto game = std::move(mHelper);
    auto unscaled = std::move(mUnscaledTimeHelper);
    mHelper = NewHelper();
    mUnscaledTimeHelper = NewHelper();
    // Releasing the old ones also stops a tick that is running one of their handlers right now,
    // so none of their timers runs after this call.
    if (game) game->release();
    if (unscaled) unscaled->release();
}

}  // namespace Vesk
