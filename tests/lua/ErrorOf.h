#pragma once
#include <string>

#include "lua/runtime/Lua.h"

namespace Vesk::Test {

// The message of the error a chunk raises, or "" when it runs.
inline std::string ErrorOf(LuaEnv& env, const std::string& code) {
    try {
        env.DoString(code, "test");
    } catch (const LuaError& e) {
        return e.what();
    }
    return "";
}

}  // namespace Vesk::Test
