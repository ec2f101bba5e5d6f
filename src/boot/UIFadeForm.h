#pragma once
#include "engine/Component.h"
#include "engine/ComponentRef.h"
#include "engine/Math.h"
#include "engine/UI.h"

namespace Vesk {

// A full-screen colour fade. The colour runs from the colour at the start of the fade to the
// target colour while CurTime counts down on scaled frame time. After a fade-in the form stays
// active with the fade-in colour; after a fade-out it is deactivated.
class UIFadeForm : public Engine::Component {
public:
    Engine::ComponentRef<Engine::Image> mBG;
    Engine::Color CurColor{};

    float FadeInTime() const { return m_FadeInTime; }
    void SetFadeInTime(float v) { m_FadeInTime = v; }
    float FadeOutTime() const { return m_FadeOutTime; }
    void SetFadeOutTime(float v) { m_FadeOutTime = v; }
    Engine::Color FadeInColor() const { return m_FadeInColor; }
    void SetFadeInColor(Engine::Color c) { m_FadeInColor = c; }
    Engine::Color FadeOutColor() const { return m_FadeOutColor; }
    void SetFadeOutColor(Engine::Color c) { m_FadeOutColor = c; }
    float CurTime() const { return m_CurTime; }
    void SetCurTime(float v) { m_CurTime = v; }
    int Mode() const { return m_Mode; }
    void SetMode(int v) { m_Mode = v; }

    void FadeIn(float time, Engine::Color color);
    void FadeOut(float time, Engine::Color color);
    void FadeInOut(float inTime, Engine::Color inColor, float outTime, Engine::Color outColor);
    bool IsFading() const { return m_CurTime > 0.0f; }
    // Channels in the order red, blue, green, alpha.
    void SetCurColor(float r, float b, float g, float a);

    // One step of `deltaTime` scaled seconds (Update calls it with the frame's delta).
    void Advance(float deltaTime);
    void Update() override;

private:
    Engine::Color ImageColor() const { return mBG ? mBG->color : CurColor; }
    void SetImageColor(Engine::Color c) {
        if (mBG) mBG->color = c;
    }
    void Activate();

    float m_FadeInTime = -1.0f;
    float m_FadeOutTime = -1.0f;
    Engine::Color m_FadeInColor{};
    Engine::Color m_FadeOutColor{};
    float m_CurTime = -1.0f;
    int m_Mode = 0;
};

}  // namespace Vesk
