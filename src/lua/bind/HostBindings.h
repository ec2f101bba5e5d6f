#pragma once
// Every binding of the host, registered when an environment is created for the game. A folder
// with classes to expose adds its registration function here and one line in HostBindings.cpp;
// the functions live in <folder>/bind/.
namespace Vesk {

class LuaEnv;

void RegisterHostBindings(LuaEnv& env);

void BindEngine(LuaEnv& env);      // lua/bind/BindEngine.cpp: scene objects and components
void BindFramework(LuaEnv& env);   // lua/bind/BindFramework.cpp: the framework's components
void BindLua(LuaEnv& env);         // lua/bind/BindLua.cpp: LuaComponent, loaders, events
void BindTimer(LuaEnv& env);       // timer/bind/BindTimer.cpp: TimerComponent, TimerHelper
void BindUtil(LuaEnv& env);        // util/bind/BindUtil.cpp: Crypt
void BindBoot(LuaEnv& env);        // boot/bind/BindBoot.cpp: Game, Constant.Setting, QualityLevelType
void BindUI(LuaEnv& env);          // lua/bind/BindUI.cpp: UI manager, forms, UIExtension, sprites
void BindEntity(LuaEnv& env);      // lua/bind/BindEntity.cpp: entities, object pools, particle systems
void BindFx(LuaEnv& env);          // fx/bind/BindFx.cpp: Effect, EffectComponent
void BindNetwork(LuaEnv& env);     // net/bind/BindNetwork.cpp: channel helper, channels, network events
void BindSdk(LuaEnv& env);         // sdk/bind/BindSdk.cpp: SDKHelper, KelSystemTool, TrakHelper, WebUtility, VersionData

}  // namespace Vesk
