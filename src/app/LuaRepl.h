#pragma once

namespace Vesk {
class LuaEnv;
}

namespace Vesk::App {

// A prompt on the host's own Lua environment: each input is evaluated as an expression (its
// values printed) or else as a statement; an unfinished statement continues on the next line.
// Line editing and history when standard input is a terminal and libedit is at hand. Ends at
// end of input; answers the exit code (0).
int RunRepl(LuaEnv& env);

}  // namespace Vesk::App
