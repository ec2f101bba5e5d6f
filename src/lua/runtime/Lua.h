#pragma once
// The Lua binding layer in one include: environment, handles, conversions, class binding.
#include "lua/runtime/LuaClass.h"
#include "lua/runtime/LuaCore.h"
#include "lua/runtime/LuaEnv.h"
#include "lua/runtime/LuaRef.h"
#include "lua/runtime/LuaStack.h"
