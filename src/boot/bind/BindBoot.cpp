#include "boot/BuildInfo.h"
#include "boot/ChangeLanguageDebuggerWindow.h"
#include "boot/Constant.h"
#include "boot/DialogForm.h"
#include "boot/DialogParams.h"
#include "boot/LoadingForm.h"
#include "boot/Procedures.h"
#include "lua/SoundExtension.h"
#include "boot/UIFadeForm.h"
#include "boot/UlixExtension.h"
#include "engine/Math.h"
#include "boot/Game.h"
#include "boot/GameDataComponent.h"
#include "boot/QualityLevelType.h"
#include "framework/BaseComponent.h"
#include "framework/ConfigComponent.h"
#include "framework/DataNodeComponent.h"
#include "framework/DataTableComponent.h"
#include "framework/DebuggerComponent.h"
#include "framework/DownloadComponent.h"
#include "framework/EntityComponent.h"
#include "framework/EventComponent.h"
#include "framework/FileSystemComponent.h"
#include "framework/FsmComponent.h"
#include "framework/LocalizationComponent.h"
#include "framework/NetworkComponent.h"
#include "framework/ObjectPoolComponent.h"
#include "framework/ProcedureComponent.h"
#include "framework/ResourceComponent.h"
#include "framework/SceneComponent.h"
#include "framework/SettingComponent.h"
#include "framework/SoundComponent.h"
#include "framework/UIComponent.h"
#include "framework/WebRequestComponent.h"
#include "fx/EffectComponent.h"
#include "lua/runtime/Lua.h"
#include "lua/LuaComponent.h"
#include "lua/bind/HostBindings.h"
#include "timer/TimerComponent.h"

namespace Vesk {

namespace {

// A format argument from Lua as text (numbers as Lua would print them, nil as "").
std::string AnyText(const std::any& v) {
    if (auto* s = std::any_cast<std::string>(&v)) return *s;
    if (auto* i = std::any_cast<int64_t>(&v)) return std::to_string(*i);
    if (auto* d = std::any_cast<double>(&v)) return fmt::format("{}", *d);
    if (auto* b = std::any_cast<bool>(&v)) return *b ? "true" : "false";
    if (auto* r = std::any_cast<LuaRef>(&v)) return r->ToString();
    return "";
}

void BindBootForms(LuaEnv& env) {
    using Engine::Color;
    // Colours are values: Vesk.Engine.Color(r, g, b, a) (alpha defaults to 1).
    LuaClass<Color>(env, "Vesk.Engine.Color")
        .Factory([](float r, float g, float b, std::optional<float> a) { return std::make_shared<Color>(Color{r, g, b, a.value_or(1.0f)}); })
        .Field("r", &Color::r)
        .Field("g", &Color::g)
        .Field("b", &Color::b)
        .Field("a", &Color::a)
        .StaticProperty("black", [] { return Color::Black(); })
        .StaticProperty("white", [] { return Color::White(); })
        .StaticProperty("clear", [] { return Color::Clear(); });

    LuaClass<BuildInfo>(env, "Vesk.BuildInfo")
        .Constructor<>()
        .Constant("TestResourceNameKey", std::string(BuildInfo::TestResourceNameKey))
        .Field("GameVersion", &BuildInfo::GameVersion)
        .Field("InternalGameVersion", &BuildInfo::InternalGameVersion)
        .Field("CheckVersionUrl", &BuildInfo::CheckVersionUrl)
        .Field("GameResourceName", &BuildInfo::GameResourceName)
        .Method("GetTestReourceName", &BuildInfo::GetTestReourceName)
        .Method("SetTestResourceName", &BuildInfo::SetTestResourceName);

    LuaClass<UIFadeForm>(env, "Vesk.UIFadeForm")
        .Base<Engine::Component>()
        .Property("FadeInTime", &UIFadeForm::FadeInTime, &UIFadeForm::SetFadeInTime)
        .Property("FadeOutTime", &UIFadeForm::FadeOutTime, &UIFadeForm::SetFadeOutTime)
        .Property("FadeInColor", &UIFadeForm::FadeInColor, &UIFadeForm::SetFadeInColor)
        .Property("FadeOutColor", &UIFadeForm::FadeOutColor, &UIFadeForm::SetFadeOutColor)
        .Property("CurTime", &UIFadeForm::CurTime, &UIFadeForm::SetCurTime)
        .Property("Mode", &UIFadeForm::Mode, &UIFadeForm::SetMode)
        .Field("CurColor", &UIFadeForm::CurColor)
        .Method("FadeIn", &UIFadeForm::FadeIn)
        .Method("FadeOut", &UIFadeForm::FadeOut)
        .Method("FadeInOut", &UIFadeForm::FadeInOut)
        .Method("IsFading", &UIFadeForm::IsFading)
        .Method("SetCurColor", &UIFadeForm::SetCurColor);

    LuaClass<LoadingForm>(env, "Vesk.LoadingForm")
        .Base<Engine::Component>()
        .Method("SetProgress", &LoadingForm::SetProgress)
        .Method("Reset", &LoadingForm::Reset)
        .Property("Progress", &LoadingForm::Progress)
        .Property("Description", &LoadingForm::Description);

    LuaClass<DialogParams>(env, "Vesk.DialogParams")
        .Constructor<>()
        .Field("Mode", &DialogParams::Mode)
        .Field("Title", &DialogParams::Title)
        .Field("Message", &DialogParams::Message)
        .Field("PauseGame", &DialogParams::PauseGame)
        .Field("ConfirmText", &DialogParams::ConfirmText)
        .Field("OnClickConfirm", &DialogParams::OnClickConfirm)
        .Field("CancelText", &DialogParams::CancelText)
        .Field("OnClickCancel", &DialogParams::OnClickCancel)
        .Field("OtherText", &DialogParams::OtherText)
        .Field("OnClickOther", &DialogParams::OnClickOther)
        .Field("UserData", &DialogParams::UserData);

    LuaClass<DialogForm>(env, "Vesk.DialogForm")
        .Base<Engine::Component>()
        .Property("DialogMode", &DialogForm::DialogMode)
        .Property("PauseGame", &DialogForm::PauseGame)
        .Property("UserData", [](DialogForm& f) { return f.UserData(); })
        .Property("Title", &DialogForm::Title)
        .Property("Message", &DialogForm::Message)
        .Method("OnOpen", [](DialogForm& f, std::shared_ptr<DialogParams> p) { f.OnOpen(std::any(std::move(p))); })
        .Method("OnConfirmButtonClick", &DialogForm::OnConfirmButtonClick)
        .Method("OnCancelButtonClick", &DialogForm::OnCancelButtonClick)
        .Method("OnOtherButtonClick", &DialogForm::OnOtherButtonClick)
        .Method("OnClose", [](DialogForm& f, bool isShutdown) { f.OnClose(isShutdown, {}); });

    LuaClass<GameDataComponent>(env, "Vesk.GameDataComponent")
        .Base<Framework::FrameworkComponent>()
        .Method("InitGameData", &GameDataComponent::InitGameData)
        .Method("InitDefaultDictionary", &GameDataComponent::InitDefaultDictionary)
        .Method("OpenLoadingUI", &GameDataComponent::OpenLoadingUI)
        .Method("CloseLoadingUI", &GameDataComponent::CloseLoadingUI)
        .Method("OpenDialog", &GameDataComponent::OpenDialog)
        .Method("CloseDialog", &GameDataComponent::CloseDialog)
        .Method("FadeIn", &GameDataComponent::FadeIn)
        .Method("FadeOut", &GameDataComponent::FadeOut)
        .Method("FadeInOut", &GameDataComponent::FadeInOut)
        .Method("IsFading", &GameDataComponent::IsFading)
        .Property("BuildInfo", [](GameDataComponent& g) -> std::optional<BuildInfo> {
            if (auto* b = g.GetBuildInfo()) return *b;
            return std::nullopt;
        })
        .Property("Camera", &GameDataComponent::Camera, &GameDataComponent::SetCamera)
        .Property("UICamera", [](GameDataComponent& g) { return g.UICamera.get(); },
                  [](GameDataComponent& g, Engine::Camera* c) { g.UICamera = c; })
        .Field("IsClientMode", &GameDataComponent::IsClientMode);

    LuaStatics(env, "Vesk.UlixExtension")
        .StaticFunction("OpenNativeDialog", &UlixExtension::OpenNativeDialog)
        .StaticFunction("OpenLoadingUI", &UlixExtension::OpenLoadingUI)
        .StaticFunction("CloseLoadingUI", &UlixExtension::CloseLoadingUI);

    LuaClass<Framework::SoundGroup>(env, "Vesk.Framework.SoundGroup")
        .Property("Name", &Framework::SoundGroup::Name)
        .Property("Mute", &Framework::SoundGroup::Mute, &Framework::SoundGroup::SetMute)
        .Property("Volume", &Framework::SoundGroup::Volume, &Framework::SoundGroup::SetVolume);
    LuaStatics(env, "Vesk.SoundExtension")
        .Constant("FadeVolumeDuration", SoundExtension::FadeVolumeDuration)
        .StaticFunction("PlayMusic", [](const std::string& music, std::any userData) {
            return SoundExtension::PlayMusic(music, userData);
        })
        .StaticFunction("StopMusic", &SoundExtension::StopMusic)
        .StaticFunction("PlaySfx", [](const std::string& sfx, int priority, bool loop, float volume,
                                      Engine::GameObject* bindingEntity, std::any userData) {
            return SoundExtension::PlaySfx(sfx, priority, loop, volume, bindingEntity, userData);
        })
        .StaticFunction("PlayUISfx", [](const std::string& sfx, int priority, float volume, std::any userData) {
            return SoundExtension::PlayUISfx(sfx, priority, volume, userData);
        })
        .StaticFunction("IsLoadingSound", &SoundExtension::IsLoadingSound)
        .StaticFunction("StopSfx", &SoundExtension::StopSfx)
        .StaticFunction("GetSoundGroup", &SoundExtension::GetSoundGroup)
        .StaticFunction("IsMuted", &SoundExtension::IsMuted)
        .StaticFunction("Mute", &SoundExtension::Mute)
        .StaticFunction("GetVolume", &SoundExtension::GetVolume)
        .StaticFunction("SetVolume", &SoundExtension::SetVolume);

    LuaClass<Framework::ProcedureOwner>(env, "Vesk.Framework.ProcedureOwner")
        .Property("CurrentProcedureName", [](Framework::ProcedureOwner& o) { return std::string(o.CurrentProcedureName()); })
        .Property("CurrentProcedureTime", &Framework::ProcedureOwner::CurrentProcedureTime)
        .Method("HasData", &Framework::ProcedureOwner::HasData)
        .Method("GetData", &Framework::ProcedureOwner::GetInt64)
        .Method("SetData", [](Framework::ProcedureOwner& o, const std::string& name, int64_t v) { o.SetData(name, v); })
        .Method("RemoveData", &Framework::ProcedureOwner::RemoveData);
    LuaClass<ProcedureLua>(env, "Vesk.ProcedureLua")
        .Property("isEntered", [](ProcedureLua& p) { return p.isEntered; })
        .Method("ChangeLuaState", &ProcedureLua::ChangeLuaState);

    // What the game needs of the localization service: its language and formatted texts.
    using Framework::LocalizationComponent;
    LuaClass<LocalizationComponent>(env, "Vesk.Framework.LocalizationComponent")
        .Property("Language", [](LocalizationComponent& l) { return std::string(Framework::ToString(l.GetLanguage())); },
                  [](LocalizationComponent& l, const std::string& name) {
                      auto language = Framework::ParseLanguage(name);
                      if (!language) throw std::invalid_argument("unknown language '" + name + "'");
                      l.SetLanguage(*language);
                  })
        .Property("DictionaryCount", &LocalizationComponent::DictionaryCount)
        .Method("HasRawString", &LocalizationComponent::HasRawString)
        .Method("GetRawString", &LocalizationComponent::GetRawString)
        .Method("ParseData", [](LocalizationComponent& l, const std::string& text) { return l.ParseData(text); })
        .Method("GetString",
                [](LocalizationComponent& l, const std::string& key) { return l.GetStringWithArgs(key, {}); },
                [](LocalizationComponent& l, const std::string& key, std::any a) {
                    return l.GetStringWithArgs(key, {AnyText(a)});
                },
                [](LocalizationComponent& l, const std::string& key, std::any a, std::any b) {
                    return l.GetStringWithArgs(key, {AnyText(a), AnyText(b)});
                },
                [](LocalizationComponent& l, const std::string& key, std::any a, std::any b, std::any c) {
                    return l.GetStringWithArgs(key, {AnyText(a), AnyText(b), AnyText(c)});
                });

    LuaClass<ChangeLanguageDebuggerWindow>(env, "Vesk.ChangeLanguageDebuggerWindow")
        .Constructor<>()
        .Field("m_NeedRestart", &ChangeLanguageDebuggerWindow::m_NeedRestart)
        .Method("OnDraw", &ChangeLanguageDebuggerWindow::OnDraw)
        .Method("OnUpdate", &ChangeLanguageDebuggerWindow::OnUpdate)
        .Method("SaveLanguage", &ChangeLanguageDebuggerWindow::SaveLanguage);
    LuaClass<Framework::DebuggerComponent>(env, "Vesk.Framework.DebuggerComponent")
        .Method("RegisterDebuggerWindow",
                [](Framework::DebuggerComponent& d, const std::string& path, std::shared_ptr<ChangeLanguageDebuggerWindow> w) {
                    return d.RegisterDebuggerWindow(path, std::move(w));
                })
        .Method("SelectDebuggerWindow", &Framework::DebuggerComponent::SelectDebuggerWindow)
        .Field("ActiveWindow", &Framework::DebuggerComponent::ActiveWindow);
}

}  // namespace

void BindBoot(LuaEnv& env) {
    // Custom components without members of their own in Lua; their folders may add some.
    LuaClass<EffectComponent>(env, "Vesk.EffectComponent").Base<Framework::FrameworkComponent>();
    BindBootForms(env);

    LuaClass<Game>(env, "Vesk.Game")
        .Base<Engine::Component>()
        .Constant("ProductPath", Game::ProductPath)
        .Constant("ABExt", Game::ABExt)
        .Constant("LuaPath", Game::LuaPath)
        .Constant("LuaUIPath", Game::LuaUIPath)
        .StaticProperty("EditorProductPath", &Game::EditorProductPath)
        .StaticFunction("Quit", &Game::Quit)
        .StaticProperty("Base", &Game::Base)
        .StaticProperty("Config", &Game::Config)
        .StaticProperty("DataNode", &Game::DataNode)
        .StaticProperty("DataTable", &Game::DataTable)
        .StaticProperty("Debugger", &Game::Debugger)
        .StaticProperty("Download", &Game::Download)
        .StaticProperty("Entity", &Game::Entity)
        .StaticProperty("Event", &Game::Event)
        .StaticProperty("FileSystem", &Game::FileSystem)
        .StaticProperty("Fsm", &Game::Fsm)
        .StaticProperty("Localization", &Game::Localization)
        .StaticProperty("Network", &Game::Network)
        .StaticProperty("ObjectPool", &Game::ObjectPool)
        .StaticProperty("Procedure", &Game::Procedure)
        .StaticProperty("Resource", &Game::Resource)
        .StaticProperty("Scene", &Game::Scene)
        .StaticProperty("Setting", &Game::Setting)
        .StaticProperty("Sound", &Game::Sound)
        .StaticProperty("UI", &Game::UI)
        .StaticProperty("WebRequest", &Game::WebRequest)
        .StaticProperty("Lua", &Game::Lua)
        .StaticProperty("Timer", &Game::Timer)
        .StaticProperty("Effect", &Game::Effect)
        .StaticProperty("GameData", &Game::GameData);

    using S = Constant::Setting;
    LuaStatics(env, "Vesk.Constant.Setting")
        .Constant("Language", S::Language)
        .Constant("QualityLevel", S::QualityLevel)
        .Constant("SoundGroupMuted", S::SoundGroupMuted)
        .Constant("SoundGroupVolume", S::SoundGroupVolume)
        .Constant("MusicMuted", S::MusicMuted)
        .Constant("MusicVolume", S::MusicVolume)
        .Constant("SoundMuted", S::SoundMuted)
        .Constant("SoundVolume", S::SoundVolume)
        .Constant("UISoundMuted", S::UISoundMuted)
        .Constant("UISoundVolume", S::UISoundVolume);

    LuaEnum<QualityLevelType>(env, "Vesk.QualityLevelType",
                              {{"Fastest", QualityLevelType::Fastest},
                               {"Fast", QualityLevelType::Fast},
                               {"Simple", QualityLevelType::Simple},
                               {"Good", QualityLevelType::Good},
                               {"Beautiful", QualityLevelType::Beautiful},
                               {"Fantastic", QualityLevelType::Fantastic}});
}

}  // namespace Vesk
