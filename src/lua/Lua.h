#pragma once
// The Lua binding layer in one include: environment, handles, conversions, class binding.
#include "lua/LuaClass.h"
#include "lua/LuaCore.h"
#include "lua/LuaEnv.h"
#include "lua/LuaRef.h"
#include "lua/LuaStack.h"
