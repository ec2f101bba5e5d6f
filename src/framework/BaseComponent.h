#pragma once
#include "framework/FrameworkComponent.h"
#include "framework/Language.h"

namespace Vesk::Framework {

// Frame rate, game speed with pause and resume, the editor resource mode flag and the editor
// language.
class BaseComponent : public FrameworkComponent {
public:
    // True when running against the loose development files instead of packaged assets.
    bool EditorResourceMode = true;
    Language EditorLanguage = Language::Unspecified;

    int FrameRate() const { return m_FrameRate; }
    void SetFrameRate(int fps);
    float GameSpeed() const { return m_GameSpeed; }
    void SetGameSpeed(float speed);
    bool IsGamePaused() const { return m_GameSpeed <= 0.0f; }
    bool IsNormalGameSpeed() const { return m_GameSpeed == 1.0f; }
    void PauseGame();
    void ResumeGame();
    void ResetNormalGameSpeed() { SetGameSpeed(1.0f); }

    void Awake() override;

private:
    int m_FrameRate = 60;
    float m_GameSpeed = 1.0f;
    float m_GameSpeedBeforePause = 1.0f;
};

}  // namespace Vesk::Framework
