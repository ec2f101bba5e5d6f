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
    // Everything registered here lives as long as the state: collection steps over the growing
    // class tables would only mark them again and again.
    struct Paused {
        lua_State* L;
        bool collecting = lua_gc(L, LUA_GCISRUNNING);
        ~Paused() {
            if (collecting) lua_gc(L, LUA_GCRESTART);
        }
    } paused{LuaDetail::StateOf(env)};
    lua_gc(paused.L, LUA_GCSTOP);
    // Bases before the classes that derive from them.
    RegisterAll(env, {BindEngine, BindEngineScene, BindRender, BindFramework, BindServices, BindLua, BindUI, BindUIItem,
                      BindInput, BindTimer, BindUtil, BindNetwork, BindBoot, BindEntity, BindFx, BindSdk, BindSkill});
}

}  // namespace Vesk
