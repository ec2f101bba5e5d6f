/*
 * Carries a boot from the first settings to the running Lua game, one procedure at a time. In the
 * launch and loading steps OnEnter does or starts the work and a flag records that it is done,
 * sometimes from a load callback; OnUpdate polls that flag and changes state, so a failed resource
 * load leaves the chain waiting. Launch leads to splash, which picks preload, resource
 * initialisation or the version check by resource mode. Preload leads to Lua, whose events go to
 * global script functions, and the skill editor's entrance joins there. The last two functions
 * register the procedures and pick the names an entrance uses.
 */
#include "boot/Procedures.h"

#include "boot/Constant.h"
#include "boot/Game.h"
#include "boot/GameDataComponent.h"
#include "boot/UpdateProcedures.h"
#include "engine/JsonInput.h"
#include "engine/Time.h"
#include "framework/BaseComponent.h"
#include "framework/LocalizationComponent.h"
#include "framework/Log.h"
#include "framework/ResourceComponent.h"
#include "framework/SettingComponent.h"
#include "lua/LuaComponent.h"
#include "lua/LuaLoader.h"
#include "lua/SoundExtension.h"
#include "sdk/TrakHelper.h"

namespace Vesk {

using Framework::Language;
using Framework::Log;

namespace {
// Without a base component this is false, so callers take the route for packed resources.
bool EditorResourceMode() {
    auto* base = Game::Base();
    return base && base->EditorResourceMode;
}
}  // namespace

// Where the chain is, frame by frame (debug level).
void LogEnter(const Framework::ProcedureBase& p) {
    Log::Debug("Enter procedure '{0}' in frame {1}.", p.Name(), Engine::Time::frameCount);
}

namespace {
// These four are the languages InitCurrentVariant has its own case for. A language added here
// needs a case there too, or it gets the default variant.
bool Supported(Language l) {
    return l == Language::ChineseSimplified || l == Language::ChineseTraditional || l == Language::English ||
           l == Language::Korean;
}
// Tries the language's name first, then its number. Text that is neither gives nullopt, and the
// caller keeps the language it had.
std::optional<Language> ParseStoredLanguage(const std::string& text) {
    if (auto l = Framework::ParseLanguage(text)) return l;
    // A decimal number is taken as the language's numeric value.
    auto v = Engine::ParseDecimal<int>(text);
    // The range is checked before the cast, with Vietnamese as the highest value taken; -1 or
    // anything above it is refused.
    if (v && *v >= 0 && *v <= static_cast<int>(Language::Vietnamese)) return static_cast<Language>(*v);
    return std::nullopt;
}
}  // namespace

// ---- ProcedureLaunch ----------------------------------------------------------------------

void ProcedureLaunch::OnEnter(ProcedureOwner& owner) {
    ProcedureBase::OnEnter(owner);
    LogEnter(*this);
    auto* data = Game::GameData();
    if (data) data->OpenLoadingUI();
    if (data) data->InitGameData();
    {
        // One write of the settings file for the whole launch, done before it goes on, so a
        // crash later in the launch loses nothing.
        Framework::SettingComponent::Batch batch(Game::Setting());
        // The language step must come before the variant step, which reads the language back from
        // the localization component.
        InitLanguageSettings();
        InitCurrentVariant();
        InitSoundSettings();
        batch.End();
    }
    // Runs after the language step, so any change of language has been made by then.
    if (data) data->InitDefaultDictionary();
    // Only marks the work as done; the change of state waits for the first OnUpdate.
    IsInit = true;
    TrakHelper::trackAppStart();
}

void ProcedureLaunch::OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) {
    ProcedureBase::OnUpdate(owner, elapseSeconds, realElapseSeconds);
    if (!IsInit) return;
    // Cleared before the change, so one entry asks for one change of state.
    IsInit = false;
    ChangeState<ProcedureSplash>(owner);
}

void ProcedureLaunch::InitLanguageSettings() {
    auto* base = Game::Base();
    // An editor language outranks the stored one: the setting is neither read nor overwritten
    // here. Product::Apply has already given that language to the localization component.
    if (base && base->EditorResourceMode && base->EditorLanguage != Language::Unspecified) return;
    auto* l = Game::Localization();
    auto* settings = Game::Setting();
    if (!l || !settings) return;
    Language language = l->GetLanguage();
    const std::string key(Constant::Setting::Language);
    if (settings->HasSetting(key)) {
        // Starts from the localization component's current language and replaces it only when the
        // stored text parses. An unreadable entry is therefore the same as none at this point.
        if (auto parsed = ParseStoredLanguage(settings->GetString(key))) language = *parsed;
    }
    // A language can parse and still have no support: a stored "Vietnamese" gets through
    // ParseStoredLanguage, fails here, and becomes English. The replacement is written back, so
    // the next launch reads a supported value. A supported language that came from the
    // localization component is used without being stored.
    if (!Supported(language)) {
        language = Language::English;
        settings->SetString(key, "English");
        settings->Save();
    }
    l->SetLanguage(language);
    Log::Info("Init language settings complete, current language is '{0}'.", Framework::ToString(language));
}

void ProcedureLaunch::InitCurrentVariant() {
    // Editor resource mode sets no variant at all.
    if (EditorResourceMode()) return;
    auto* l = Game::Localization();
    auto* resource = Game::Resource();
    if (!l || !resource) return;
    std::string variant;
    switch (l->GetLanguage()) {
        case Language::ChineseSimplified: variant = "zh-cn"; break;
        case Language::ChineseTraditional: variant = "zh-tw"; break;
        case Language::English: variant = "en-us"; break;
        case Language::Korean: variant = "ko-kr"; break;
        // Reached when the language step could not settle on one of the four, for instance because
        // there is no setting component and it returned early.
        default: variant = "zh-cn"; break;
    }
    resource->SetCurrentVariant(variant);
    Log::Info("Init current variant complete.");
}

void ProcedureLaunch::InitSoundSettings() {
    auto* settings = Game::Setting();
    if (!settings) return;
    using S = Constant::Setting;
    struct Group {
        const char* name;
        std::string_view muteKey, volumeKey;
        float volume;
    };
    // The last column is the volume used when none is stored: with empty settings music plays at
    // 0.3 and the other two groups at 1.0. The names match the default sound groups of Product,
    // and a product that lists its own groups may lack some of them.
    const Group groups[] = {{"Music", S::MusicMuted, S::MusicVolume, 0.3f},
                            {"Sound", S::SoundMuted, S::SoundVolume, 1.0f},
                            {"UISound", S::UISoundMuted, S::UISoundVolume, 1.0f}};
    // Each helper saves the store; the six values go to disk in one write.
    Framework::SettingComponent::Batch batch(settings);
    for (auto& g : groups) {
        SoundExtension::Mute(g.name, settings->GetBool(std::string(g.muteKey), false));
        SoundExtension::SetVolume(g.name, settings->GetFloat(std::string(g.volumeKey), g.volume));
    }
    // During a launch this batch lies inside the one opened by OnEnter, which ends later.
    batch.End();
    Log::Info("Init sound settings complete.");
}

// ---- ProcedureSplash ----------------------------------------------------------------------

void ProcedureSplash::OnEnter(ProcedureOwner& owner) {
    ProcedureBase::OnEnter(owner);
    LogEnter(*this);
}

void ProcedureSplash::OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) {
    ProcedureBase::OnUpdate(owner, elapseSeconds, realElapseSeconds);
    // The editor flag is tested before the resource mode, so it wins whatever the resource manager
    // reports.
    if (EditorResourceMode()) {
        Log::Info("Editor resource mode detected.");
        ChangeState<ProcedurePreload>(owner);
        return;
    }
    auto* resource = Game::Resource();
    // Only an explicit package mode takes this branch. Any other mode, and a missing resource
    // manager too, falls through to the updatable branch below.
    if (resource && resource->GetResourceMode() == Framework::ResourceMode::Package) {
        Log::Info("Package resource mode detected.");
        ChangeState<ProcedureInitResources>(owner);
        return;
    }
    Log::Info("Updatable resource mode detected.");
    if (!owner.HasProcedure("ProcedureCheckVersion")) {
        // The version check and resource update are not part of this build yet: say so once and
        // leave the chain where it is rather than fail later in an unclear way.
        Log::Error("Updatable resource mode is not available yet (no ProcedureCheckVersion); the boot stops here.");
        // The waiting state has no OnUpdate of its own. Staying in splash instead would run this
        // branch and log the error again on each frame.
        owner.ChangeState("ProcedureSplashStopped");
        return;
    }
    owner.ChangeState("ProcedureCheckVersion");
}

// ---- ProcedureInitResources ----------------------------------------------------------------

void ProcedureInitResources::OnEnter(ProcedureOwner& owner) {
    ProcedureBase::OnEnter(owner);
    LogEnter(*this);
    // Reset before the request is made: if InitResources calls back at once, a later reset would
    // wipe out the success and the chain would never move on. It also clears the result of an
    // earlier entry.
    mInitResourcesComplete = false;
    auto* resource = Game::Resource();
    if (!resource) {
        Log::Error("Init resources failure: there is no resource manager.");
        return;
    }
    resource->InitResources(
        [this] {
            mInitResourcesComplete = true;
            Log::Info("Init resources complete.");
        },
        [](const std::string& error) {
            // The flag stays false here, so OnUpdate keeps the chain in this procedure after the
            // error is reported.
            Log::Error("Init resources failure: {0}", error);
            LuaComponent::ReportScriptsUnavailable("Init resources failure: " + error);
        });
}

void ProcedureInitResources::OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) {
    ProcedureBase::OnUpdate(owner, elapseSeconds, realElapseSeconds);
    if (mInitResourcesComplete) ChangeState<ProcedurePreload>(owner);
}

// ---- ProcedurePreload ----------------------------------------------------------------------

void ProcedurePreload::OnEnter(ProcedureOwner& owner) {
    ProcedureBase::OnEnter(owner);
    LogEnter(*this);
    // Cleared first, because PrepareLua may set it again before this method returns.
    _PrepareLuaDone = false;
    // In editor resource mode no script asset is loaded or decoded; Lua is initialised at once.
    if (EditorResourceMode()) {
        PrepareLua();
        return;
    }
    auto* resource = Game::Resource();
    if (!resource) {
        Log::Error("Lua Asset load failed:there is no resource manager.");
        return;
    }
    Framework::LoadAssetCallbacks cb;
    // A weak pointer lets the callback see whether this procedure still exists without keeping
    // m_Alive alive itself. A captured shared pointer would never expire, and the test below would
    // be useless.
    std::weak_ptr<bool> alive = m_Alive;
    cb.success = [this, alive](const std::string&, const Framework::Asset& asset, float, const std::any&) {
        if (alive.expired()) return;
        auto* lua = Game::Lua();
        // With no Lua component the flag stays false and the chain waits in preload.
        if (!lua) return;
        auto bytes = asset.Bytes();
        // The bytes are handed over before PrepareLua, since that starts Initialize and the
        // scripts have to be there by then.
        lua->DecodeLuaBytes(LuaComponent::Bytes(bytes.begin(), bytes.end()));
        PrepareLua();
    };
    // Uses no member of the procedure, so unlike the success callback it needs no check that the
    // object is still there.
    cb.failure = [](const std::string&, Framework::LoadResourceStatus, const std::string& error, const std::any&) {
        Log::Error("Lua Asset load failed:{0}", error);
        LuaComponent::ReportScriptsUnavailable("Lua Asset load failed:" + error);
    };
    resource->LoadAsset(LuaAssetName, std::move(cb), {}, 0);
}

void ProcedurePreload::PrepareLua() {
    // Set before Initialize and also when there is no Lua component, so the next update goes on to
    // ProcedureLua in either case. That procedure copes with a missing environment by finding no
    // functions.
    _PrepareLuaDone = true;
    if (auto* lua = Game::Lua()) lua->Initialize();
}

void ProcedurePreload::OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) {
    ProcedureBase::OnUpdate(owner, elapseSeconds, realElapseSeconds);
    if (_PrepareLuaDone) ChangeState<ProcedureLua>(owner);
}

// ---- ProcedureLua --------------------------------------------------------------------------

void ProcedureLua::ChangeLuaState(ProcedureOwner& procedureOwner) { ChangeState<ProcedureLua>(procedureOwner); }

void ProcedureLua::OnEnter(ProcedureOwner& owner) {
    ProcedureBase::OnEnter(owner);
    LogEnter(*this);
    // The functions are looked up on the first entry and kept for later ones, until OnDestroy
    // drops them. While "ClientEnter" is missing, each entry looks up all four again.
    if (luaOnEnter.IsNil()) {
        auto* lua = Game::Lua();
        LuaEnv* env = lua ? lua->Env() : nullptr;
        // Gives an empty function when the environment is missing or disposed, or when the global
        // is not a function. Each of the four hooks is therefore optional, and callers test IsNil
        // before calling.
        auto lookup = [env](const char* name) {
            if (!env || env->IsDisposed()) return LuaFunction();
            LuaRef g = env->Global(name);
            return g.Type() == LUA_TFUNCTION ? LuaFunction(std::move(g)) : LuaFunction();
        };
        luaOnEnter = lookup("ClientEnter");
        luaOnUpdate = lookup("ClientUpdate");
        luaOnLeave = lookup("ClientLeave");
        luaonDestroy = lookup("ClientDestroy");
    }
    // A game without "ClientEnter" still counts as entered, so "ClientUpdate" runs if it exists.
    if (luaOnEnter.IsNil()) {
        isEntered = true;
        return;
    }
    // Entered even when "ClientEnter" fails, so the game's update and leave still run.
    isEntered = true;
    luaOnEnter.Call(this, &owner);
}

void ProcedureLua::OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) {
    ProcedureBase::OnUpdate(owner, elapseSeconds, realElapseSeconds);
    // The entered flag keeps "ClientUpdate" from running before an entry or after OnLeave has
    // finished.
    if (isEntered && !luaOnUpdate.IsNil()) luaOnUpdate.Call(&owner, elapseSeconds, realElapseSeconds);
}

void ProcedureLua::OnLeave(ProcedureOwner& owner, bool isShutdown) {
    try {
        // Lua hears of the leave first, while the procedure still counts as entered; the base
        // class follows on both paths.
        if (!luaOnLeave.IsNil()) luaOnLeave.Call(&owner, isShutdown);
    } catch (...) {
        // The procedure is left in any case; the error goes to the caller afterwards.
        ProcedureBase::OnLeave(owner, isShutdown);
        isEntered = false;
        throw;
    }
    ProcedureBase::OnLeave(owner, isShutdown);
    isEntered = false;
}

void ProcedureLua::OnDestroy(ProcedureOwner& owner) {
    // An error from "ClientDestroy" is held back until the base class has been destroyed and the
    // four Lua references are released, then thrown on to the caller. Throwing at once would skip
    // both and leave references into the Lua environment.
    std::exception_ptr error;
    try {
        if (!luaonDestroy.IsNil()) luaonDestroy.Call();
    } catch (...) {
        error = std::current_exception();
    }
    ProcedureBase::OnDestroy(owner);
    luaOnEnter = LuaFunction();
    luaOnUpdate = LuaFunction();
    luaOnLeave = LuaFunction();
    luaonDestroy = LuaFunction();
    if (error) std::rethrow_exception(error);
}

// ---- ProcedureSkillEditorLaunch -------------------------------------------------------------

namespace SkillEditor {

void ProcedureSkillEditorLaunch::OnEnter(ProcedureOwner& owner) {
    ProcedureBase::OnEnter(owner);
    LogEnter(*this);
    // Unlike the game's launch, this sets no language, variant or sound and reports no app start.
    if (auto* data = Game::GameData()) {
        data->OpenLoadingUI();
        data->InitGameData();
        data->InitDefaultDictionary();
    }
    IsInit = true;
}

void ProcedureSkillEditorLaunch::OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) {
    ProcedureBase::OnUpdate(owner, elapseSeconds, realElapseSeconds);
    if (!IsInit) return;
    IsInit = false;
    // The flag is already cleared, so outside editor resource mode the chain stays in this
    // procedure for good: no script runs and no later update tries again.
    if (!EditorResourceMode()) return;
    Log::Info("Editor resource mode detected.");
    // The main script runs before the skill editor's, and "ClientInit" is looked up only after
    // both, so either of them may define it.
    LuaLoader::CallScript("game_lua/vesk_lua/main");
    LuaLoader::CallScript("../skilleditor/init");
    // The environment is checked again after the scripts have run. A missing "ClientInit" is no
    // error, and the chain goes on to Lua regardless.
    if (auto* lua = Game::Lua(); lua && lua->Env() && !lua->Env()->IsDisposed()) {
        LuaRef init = lua->Env()->Global("ClientInit");
        if (init.Type() == LUA_TFUNCTION) LuaFunction(std::move(init)).Call();
    }
    ChangeState<ProcedureLua>(owner);
}

}  // namespace SkillEditor

// ---- registry ------------------------------------------------------------------------------

namespace {
// Where an updatable-mode boot waits when this build has no version check.
struct ProcedureSplashStopped : ProcedureBase {
    VESK_PROCEDURE_NAME(ProcedureSplashStopped)
};
}  // namespace

// Registers the procedures of both entrances; BootProcedureNames then selects among them.
std::shared_ptr<const Framework::ProcedureRegistry> BootProcedures() {
    auto r = std::make_shared<Framework::ProcedureRegistry>();
    r->Register<ProcedureLaunch>();
    r->Register<ProcedureSplash>();
    r->Register<ProcedureInitResources>();
    r->Register<ProcedurePreload>();
    r->Register<ProcedureLua>();
    r->Register<SkillEditor::ProcedureSkillEditorLaunch>();
    r->Register<ProcedureSplashStopped>();
    // Goes together with AppendUpdateProcedureNames below: the first supplies the update
    // procedures, the second adds their names to the game chain.
    RegisterUpdateProcedures(*r);
    return r;
}

std::vector<std::string> BootProcedureNames(const std::string& entrance) {
    // The skill editor goes straight from its entrance to Lua, so two names are enough. Any other
    // entrance, even an unknown one, gets the game chain.
    if (entrance == SkillEditor::ProcedureSkillEditorLaunch::StaticName())
        return {std::string(SkillEditor::ProcedureSkillEditorLaunch::StaticName()),
                std::string(ProcedureLua::StaticName())};
    std::vector<std::string> names{"ProcedureLaunch",  "ProcedureSplash", "ProcedureInitResources",
                                   "ProcedurePreload", "ProcedureLua",    "ProcedureSplashStopped"};
    AppendUpdateProcedureNames(names);
    return names;
}

}  // namespace Vesk
