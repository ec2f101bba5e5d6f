/*
 * Draws a scrollable debugger panel with language buttons and stores the choice. A click goes from
 * OnDraw to the localization component; SaveLanguage then reads the language back from that
 * component and writes its name to the settings.
 */
#include "boot/ChangeLanguageDebuggerWindow.h"

#include "boot/Constant.h"
#include "boot/Game.h"
#include "engine/Imgui.h"
#include "framework/LocalizationComponent.h"
#include "framework/SettingComponent.h"

namespace Vesk {

void ChangeLanguageDebuggerWindow::OnDraw() {
    using GUI = Engine::Imgui;
    using Framework::Language;
    // The returned position is fed back in at the next draw, which keeps the scrolling between
    // frames.
    m_ScrollPosition = GUI::BeginScrollView(m_ScrollPosition);
    GUI::Label("<b>Change Language</b>");
    GUI::BeginArea("box");
    GUI::BeginHorizontal();
    static const std::pair<const char*, Language> kButtons[] = {{"Chinese Simplified", Language::ChineseSimplified},
                                                                {"Chinese Traditional", Language::ChineseTraditional},
                                                                {"English", Language::English}};
    for (auto& [label, language] : kButtons) {
        if (GUI::Button(label, 30)) {
            if (auto* l = Game::Localization()) l->SetLanguage(language);
            SaveLanguage();
        }
    }
    GUI::EndHorizontal();
    GUI::EndArea();
    GUI::EndScrollView();
}

void ChangeLanguageDebuggerWindow::SaveLanguage() {
    auto* settings = Game::Setting();
    auto* l = Game::Localization();
    // With either component missing, nothing is written and no restart is flagged.
    if (!settings || !l) return;
    settings->SetString(std::string(Constant::Setting::Language), std::string(Framework::ToString(l->GetLanguage())));
    settings->Save();
    m_NeedRestart = true;
}

}  // namespace Vesk
