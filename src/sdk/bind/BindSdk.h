#pragma once

namespace Vesk {

class LuaEnv;

// SDKHelper, KelSystemTool, TrakHelper and TrakData.
void BindSdk(LuaEnv& env);

}  // namespace Vesk
