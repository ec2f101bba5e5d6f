#pragma once
// The procedures of the boot chain: launch, splash, the package-mode resource initialisation,
// preload and Lua, and the skill editor's entrance.
#include <memory>

#include "boot/ProcedureBase.h"
#include "framework/ProcedureComponent.h"
#include "lua/runtime/LuaRef.h"

namespace Vesk {

// Loading screen, build information, language, resource variant, sound settings, dictionary,
// analytics; then ProcedureSplash on the first update.
class ProcedureLaunch : public ProcedureBase {
public:
    VESK_PROCEDURE_NAME(ProcedureLaunch)
    bool IsInit = false;
    void OnEnter(ProcedureOwner& owner) override;
    void OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) override;

    // The language step (exposed for tests).
    static void InitLanguageSettings();
    static void InitCurrentVariant();
    static void InitSoundSettings();
};

// Chooses the branch of the chain that fits the resource mode.
class ProcedureSplash : public ProcedureBase {
public:
    VESK_PROCEDURE_NAME(ProcedureSplash)
    void OnEnter(ProcedureOwner& owner) override;
    void OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) override;
};

// Package mode: lets the resource manager open the packaged resources.
class ProcedureInitResources : public ProcedureBase {
public:
    VESK_PROCEDURE_NAME(ProcedureInitResources)
    bool mInitResourcesComplete = false;
    void OnEnter(ProcedureOwner& owner) override;
    void OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) override;
};

// Hands the packed scripts to the Lua component and runs the main script.
class ProcedurePreload : public ProcedureBase {
public:
    VESK_PROCEDURE_NAME(ProcedurePreload)
    static inline const std::string LuaAssetName = "Lua/game_lua/vesk_lua/main.lua";
    bool _PrepareLuaDone = false;
    void OnEnter(ProcedureOwner& owner) override;
    void OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) override;

private:
    void PrepareLua();
    // Callbacks of the asset load may outlive an entry (a load finishing after shutdown).
    std::shared_ptr<bool> m_Alive = std::make_shared<bool>(true);
};

// The last procedure: Lua's "ClientEnter", "ClientUpdate", "ClientLeave" and "ClientDestroy".
class ProcedureLua : public ProcedureBase {
public:
    VESK_PROCEDURE_NAME(ProcedureLua)
    bool isEntered = false;
    LuaFunction luaOnEnter, luaOnLeave, luaOnUpdate, luaonDestroy;

    // Leaves and enters this procedure again (Lua restarts its game state).
    void ChangeLuaState(ProcedureOwner& procedureOwner);

    void OnInit(ProcedureOwner& owner) override { ProcedureBase::OnInit(owner); }
    void OnEnter(ProcedureOwner& owner) override;
    void OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) override;
    void OnLeave(ProcedureOwner& owner, bool isShutdown) override;
    void OnDestroy(ProcedureOwner& owner) override;
};

namespace SkillEditor {
// Entrance of the skill editor: loading screen, build information and dictionary, then (in
// editor resource mode) the main script, the skill-editor script and "ClientInit".
class ProcedureSkillEditorLaunch : public ProcedureBase {
public:
    VESK_PROCEDURE_NAME(ProcedureSkillEditorLaunch)
    bool IsInit = false;
    void OnEnter(ProcedureOwner& owner) override;
    void OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) override;
};
}  // namespace SkillEditor

// Logs (debug level) that `p` is entered, with the frame number.
void LogEnter(const Framework::ProcedureBase& p);

// Every procedure above, registered by class name.
std::shared_ptr<const Framework::ProcedureRegistry> BootProcedures();
// The procedures an entrance needs (the game chain or the skill editor's).
std::vector<std::string> BootProcedureNames(const std::string& entrance);

}  // namespace Vesk
