/*
 * Mirrors the engine's frame rate and time scale in members: Awake reads them in, the setters
 * write both places, and a pause is simply speed 0.
 */
#include "framework/BaseComponent.h"

#include "engine/Player.h"
#include "engine/Time.h"

namespace Vesk::Framework {

void BaseComponent::Awake() {
    FrameworkComponent::Awake();
    m_GameSpeed = Engine::Time::timeScale;
    if (auto* p = Engine::Player::Current()) m_FrameRate = static_cast<int>(p->targetFrameRate);
}

void BaseComponent::SetFrameRate(int fps) {
    m_FrameRate = fps;
    if (auto* p = Engine::Player::Current()) p->targetFrameRate = fps;
}

void BaseComponent::SetGameSpeed(float speed) {
    if (speed < 0.0f) speed = 0.0f;
    m_GameSpeed = speed;
    Engine::Time::timeScale = speed;
}

void BaseComponent::PauseGame() {
    // A second pause would save 0 as the speed to return to, and ResumeGame could not restart the
    // game.
    if (IsGamePaused()) return;
    m_GameSpeedBeforePause = m_GameSpeed;
    SetGameSpeed(0.0f);
}

void BaseComponent::ResumeGame() {
    if (!IsGamePaused()) return;
    SetGameSpeed(m_GameSpeedBeforePause);
}

}  // namespace Vesk::Framework
