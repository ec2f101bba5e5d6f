// The boot folder's forms, components, procedures and constants as Lua sees them.
#include "boot/bind/BindBoot.h"

#include "boot/BuildInfo.h"
#include "boot/ChangeLanguageDebuggerWindow.h"
#include "boot/Constant.h"
#include "boot/DialogForm.h"
#include "boot/DialogParams.h"
#include "boot/Game.h"
#include "boot/GameDataComponent.h"
#include "boot/LoadingForm.h"
#include "boot/Procedures.h"
#include "boot/QualityLevelType.h"
#include "boot/UIFadeForm.h"
#include "boot/UlixExtension.h"
#include "boot/UpdateProcedures.h"
#include "boot/WebUtility.h"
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
#include "lua/LuaComponent.h"
#include "lua/runtime/Lua.h"
#include "timer/TimerComponent.h"

namespace Vesk {

namespace {

// The strings are the names scripts look up, so renaming a C++ member does not rename it for Lua;
// change a string only together with the scripts that use it. GetTestReourceName has to be typed
// exactly as it stands here.
void BindBuildInfo(LuaEnv& env) {
    LuaClass<BuildInfo>(env, "Vesk.BuildInfo")
        .Constructor<>()
        .Constant("TestResourceNameKey", std::string(BuildInfo::TestResourceNameKey))
        .Field("GameVersion", &BuildInfo::GameVersion)
        .Field("InternalGameVersion", &BuildInfo::InternalGameVersion)
        .Field("CheckVersionUrl", &BuildInfo::CheckVersionUrl)
        .Field("GameResourceName", &BuildInfo::GameResourceName)
        .Method("GetTestReourceName", &BuildInfo::GetTestReourceName)
        .Method("SetTestResourceName", &BuildInfo::SetTestResourceName);
}

// The six properties have getter and setter pairs, so a write from Lua runs the setter instead of
// storing straight into the object. CurColor is bound as a plain field, so assigning it does not
// pass through SetCurColor, which is a separate method. No constructor is registered, so this
// binding gives scripts no way to create the component.
void BindUIFadeForm(LuaEnv& env) {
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
}

// Progress and Description come without a setter, unlike the properties of UIFadeForm, so an
// assignment from Lua has nothing to call here.
void BindLoadingForm(LuaEnv& env) {
    LuaClass<LoadingForm>(env, "Vesk.LoadingForm")
        .Base<Engine::Component>()
        .Method("SetProgress", &LoadingForm::SetProgress)
        .Method("Reset", &LoadingForm::Reset)
        .Property("Progress", &LoadingForm::Progress)
        .Property("Description", &LoadingForm::Description);
}

// A script creates one, fills in its fields and hands it over; the OnOpen binding of DialogForm
// takes it as a shared pointer. Fields the script leaves alone keep what the C++ constructor gave
// them.
void BindDialogParams(LuaEnv& env) {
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
}

// OnOpen and OnClose need lambdas because their C++ parameters do not suit a script. The std::any
// given to OnOpen holds exactly a std::shared_ptr<DialogParams>, so a cast on the receiving side
// must name that type, not DialogParams itself. OnClose fills its second argument with an empty
// value, leaving only isShutdown to the caller. The UserData lambda returns by value, as its
// deduced type drops any reference.
void BindDialogForm(LuaEnv& env) {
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
}

// Camera has accessors of its own, while UICamera is a wrapped reference held as a member, so two
// lambdas stand in for accessors: the getter unwraps it to a plain pointer that carries no
// ownership, and the setter assigns the pointer back. IsClientMode is written directly, with no
// setter in between.
void BindGameDataComponent(LuaEnv& env) {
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
        .Property("BuildInfo",
                  [](GameDataComponent& g) -> std::optional<BuildInfo> {
                      // Hands out a copy. A script that sets GameVersion on the result changes
                      // only its copy, not the component's own BuildInfo.
                      if (auto* b = g.GetBuildInfo()) return *b;
                      // A null pointer becomes an empty optional, so it is never dereferenced.
                      return std::nullopt;
                  })
        .Property("Camera", &GameDataComponent::Camera, &GameDataComponent::SetCamera)
        .Property(
            "UICamera", [](GameDataComponent& g) { return g.UICamera.get(); },
            [](GameDataComponent& g, Engine::Camera* c) { g.UICamera = c; })
        .Field("IsClientMode", &GameDataComponent::IsClientMode);
}

// These functions are called without an object. OpenLoadingUI and CloseLoadingUI also exist as
// methods of GameDataComponent, where they need an instance, so keep the two sets apart when
// changing a signature.
void BindUlixExtension(LuaEnv& env) {
    LuaStatics(env, "Vesk.UlixExtension")
        .StaticFunction("OpenNativeDialog", &UlixExtension::OpenNativeDialog)
        .StaticFunction("OpenLoadingUI", &UlixExtension::OpenLoadingUI)
        .StaticFunction("CloseLoadingUI", &UlixExtension::CloseLoadingUI);
}

// Escaping twice is not the same as escaping once: "a b" becomes "a%20b", and a second pass turns
// that into "a%2520b", because the percent sign is escaped too. A script must therefore know
// whether its text has been escaped already.
void BindWebUtility(LuaEnv& env) {
    LuaStatics(env, "Vesk.WebUtility")
        .StaticFunction("EscapeString", &WebUtility::EscapeString)
        .StaticFunction("UnescapeString", &WebUtility::UnescapeString);
}

// The class object gets a name here, instead of one call chain, because the fields are added from
// inside a callback.
void BindVersionData(LuaEnv& env) {
    LuaClass<VersionData> c(env, "Vesk.VersionData");
    c.Constructor<>();
    // The visitor's second parameter is auto because the member pointers differ in type: bool,
    // std::string and int. The entry for InternalGameVersion, for example, ends up as
    // c.Field("InternalGameVersion", &VersionData::InternalGameVersion). A member added to the
    // field list shows up in Lua with no edit here, and renaming one renames it for scripts and in
    // the JSON as well.
    VersionData::ForEachField([&](const char* name, auto member) { c.Field(name, member); });
}

// isEntered is read through a lambda and has no setter, so scripts can test the flag but not
// change it through this binding.
void BindProcedureLua(LuaEnv& env) {
    LuaClass<ProcedureLua>(env, "Vesk.ProcedureLua")
        .Property("isEntered", [](ProcedureLua& p) { return p.isEntered; })
        .Method("ChangeLuaState", &ProcedureLua::ChangeLuaState);
}

// The constructor lets a script create a window of its own and call its methods directly.
// m_NeedRestart is a writable field and keeps its C++ name, prefix included.
void BindChangeLanguageDebuggerWindow(LuaEnv& env) {
    LuaClass<ChangeLanguageDebuggerWindow>(env, "Vesk.ChangeLanguageDebuggerWindow")
        .Constructor<>()
        .Field("m_NeedRestart", &ChangeLanguageDebuggerWindow::m_NeedRestart)
        .Method("OnDraw", &ChangeLanguageDebuggerWindow::OnDraw)
        .Method("OnUpdate", &ChangeLanguageDebuggerWindow::OnUpdate)
        .Method("SaveLanguage", &ChangeLanguageDebuggerWindow::SaveLanguage);
}

// The static properties are registered by the address of their accessor. Binding calls none of
// these accessors, so it does not need the components to be there. The four constants differ:
// their values are handed over at registration. A new accessor on Game stays out of reach of
// scripts until it gets a line here.
void BindGame(LuaEnv& env) {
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
}

// Scripts name a setting by its C++ identifier, and the key text itself stays in
// Constant::Setting. Changing a key there therefore reaches Lua without touching this list.
void BindConstantSetting(LuaEnv& env) {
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
}

// The values come from the enumerators, so renumbering the C++ enum carries over to Lua. The names
// are listed by hand, so a new enumerator has to be added here too.
void BindQualityLevelType(LuaEnv& env) {
    LuaEnum<QualityLevelType>(env, "Vesk.QualityLevelType",
                              {{"Fastest", QualityLevelType::Fastest},
                               {"Fast", QualityLevelType::Fast},
                               {"Simple", QualityLevelType::Simple},
                               {"Good", QualityLevelType::Good},
                               {"Beautiful", QualityLevelType::Beautiful},
                               {"Fantastic", QualityLevelType::Fantastic}});
}

}  // namespace

// The single entry point of this binding: a Bind function takes effect only once it is in this
// list. Five of them name Engine::Component or Framework::FrameworkComponent as a base, and the
// list registers neither of those two.
void BindBoot(LuaEnv& env) {
    RegisterAll(env, {BindBuildInfo, BindUIFadeForm, BindLoadingForm, BindDialogParams, BindDialogForm,
                      BindGameDataComponent, BindUlixExtension, BindWebUtility, BindVersionData, BindProcedureLua,
                      BindChangeLanguageDebuggerWindow, BindGame, BindConstantSetting, BindQualityLevelType});
}

}  // namespace Vesk
