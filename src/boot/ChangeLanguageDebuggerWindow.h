#pragma once
#include "engine/Math.h"
#include "framework/DebuggerComponent.h"

namespace Vesk {

// A debugger window with one button per supported language; the choice is saved and takes
// effect at the next launch (the loaded dictionary is not re-read).
class ChangeLanguageDebuggerWindow : public Framework::IDebuggerWindow {
public:
    Engine::Vector2 m_ScrollPosition{};
    bool m_NeedRestart = false;

    void Initialize(const std::vector<std::any>&) override {}
    void Shutdown() override {}
    void OnEnter() override {}
    void OnLeave() override {}
    void OnUpdate(float, float) override { m_NeedRestart = false; }
    void OnDraw() override;
    // Stores the current language's name under the language setting and saves the store.
    void SaveLanguage();
};

}  // namespace Vesk
