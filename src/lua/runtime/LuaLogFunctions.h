#pragma once

namespace Vesk {

class LuaEnv;

// Routes a game's output through the framework log: `print` writes its line to standard output
// as the stock one does and to the log's file and captures; `Vesk.Log.Debug/Info/Warning/Error`
// write a line at that level, shown only at or above the run's log level. Both join their
// arguments with tostring() as print does.
void InstallLogFunctions(LuaEnv& env);

}  // namespace Vesk
