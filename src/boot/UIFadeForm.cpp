/*
 * Drives a colour fade on an image as a small state machine over m_Mode: 1 fades in, -1 fades out,
 * 0 rests. The FadeIn, FadeOut and FadeInOut calls set the mode, target and duration, and Update
 * feeds frame time to Advance, which recolours the image until the countdown ends. CurColor holds
 * the start colour of the running fade, so it has to stay unchanged until that fade finishes.
 */
#include "boot/UIFadeForm.h"

#include <algorithm>

#include "engine/GameObject.h"
#include "engine/Time.h"

namespace Vesk {

namespace {
// A weight of 1 gives start and 0 gives target: with 1.5 s left of 2 s the weight is 0.75, so
// alpha going from 0 to 1 is at 0.25.
Engine::Color Blend(Engine::Color target, Engine::Color start, float weight) {
    weight = std::clamp(weight, 0.0f, 1.0f);
    return {target.r + (start.r - target.r) * weight, target.g + (start.g - target.g) * weight,
            target.b + (start.b - target.b) * weight, target.a + (start.a - target.a) * weight};
}
}  // namespace

void UIFadeForm::Activate() {
    if (auto* go = gameObject(); go && !go->activeSelf()) go->SetActive(true);
}

void UIFadeForm::FadeIn(float time, Engine::Color color) {
    // A negative fade-out time keeps Advance from chaining a fade-out after this fade-in.
    m_FadeOutTime = -1.0f;
    m_FadeInTime = time;
    m_FadeInColor = color;
    m_Mode = 1;
    m_CurTime = time;
    Activate();
    CurColor = ImageColor();
}

void UIFadeForm::FadeOut(float time, Engine::Color color) {
    m_FadeInTime = -1.0f;
    m_FadeOutTime = time;
    m_FadeOutColor = color;
    m_Mode = -1;
    m_CurTime = time;
    Activate();
    CurColor = ImageColor();
}

void UIFadeForm::FadeInOut(float inTime, Engine::Color inColor, float outTime, Engine::Color outColor) {
    m_FadeInColor = inColor;
    m_FadeInTime = inTime;
    m_FadeOutTime = outTime;
    m_FadeOutColor = outColor;
    m_Mode = 1;
    m_CurTime = inTime;
    Activate();
    CurColor = ImageColor();
}

void UIFadeForm::SetCurColor(float r, float b, float g, float a) {
    CurColor = {r, g, b, a};
    SetImageColor(CurColor);
}

void UIFadeForm::Advance(float d) {
    if (m_Mode == 1) {
        m_CurTime -= d;
        // A duration of zero ends here on the first step, so the division below is never reached
        // with it.
        if (m_CurTime <= 0.0f) {
            SetImageColor(m_FadeInColor);
            m_CurTime = -1.0f;
            m_Mode = 0;
            m_FadeInTime = -1.0f;
            CurColor = m_FadeInColor;
            if (m_FadeOutTime > 0.0f) {
                m_CurTime = m_FadeOutTime;
                m_Mode = -1;
            }
        } else {
            SetImageColor(Blend(m_FadeInColor, CurColor, m_CurTime / m_FadeInTime));
        }
    } else if (m_Mode == -1) {
        m_CurTime -= d;
        if (m_CurTime <= 0.0f) {
            SetImageColor(m_FadeOutColor);
            m_CurTime = -1.0f;
            m_Mode = 0;
            m_FadeOutTime = -1.0f;
            CurColor = m_FadeOutColor;
            if (auto* go = gameObject()) go->SetActive(false);
        } else {
            SetImageColor(Blend(m_FadeOutColor, CurColor, m_CurTime / m_FadeOutTime));
        }
    }
}

void UIFadeForm::Update() { Advance(Engine::Time::deltaTime); }

}  // namespace Vesk
