#include "lua/bind/HostBindings.h"

#include "boot/bind/BindBoot.h"
#include "fx/bind/BindFx.h"
#include "lua/bind/LuaBindings.h"
#include "lua/runtime/LuaClass.h"
#include "net/bind/BindNetwork.h"
#include "sdk/bind/BindSdk.h"
#include "skill/bind/BindSkill.h"
#include "timer/bind/BindTimer.h"
#include "util/bind/BindUtil.h"

namespace Vesk {

void RegisterHostBindings(LuaEnv& env) {
    // Bases before the classes that derive from them.
    RegisterAll(env, {BindEngine, BindEngineScene, BindRender, BindFramework, BindServices, BindLua, BindUI, BindUIItem,
                      BindInput, BindTimer, BindUtil, BindNetwork, BindBoot, BindEntity, BindFx, BindSdk, BindSkill});
}

}  // namespace Vesk
