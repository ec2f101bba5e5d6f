#include "lua/bind/HostBindings.h"

#include "lua/runtime/LuaEnv.h"

namespace Vesk {

void RegisterHostBindings(LuaEnv& env) {
    // Bases before the classes that derive from them.
    BindEngine(env);
    BindFramework(env);
    BindLua(env);
    BindUI(env);
    BindTimer(env);
    BindUtil(env);
    BindNetwork(env);
    BindBoot(env);
    BindEntity(env);
    BindFx(env);
    BindSdk(env);
}

}  // namespace Vesk
