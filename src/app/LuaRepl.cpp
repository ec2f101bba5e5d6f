/*
 * Reads lines from standard input, compiles them in the caller's LuaEnv and prints what they give,
 * until input ends. ReadLine takes a line from libedit or from std::cin. RunRepl gathers lines in
 * pending until they compile, then hands the chunk to a small Lua wrapper that runs it and prints
 * its values or a traceback.
 */
#include "app/LuaRepl.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "app/Commands.h"
#include "lua/runtime/LuaEnv.h"

namespace Vesk::App {
namespace {

// libedit's line editing, opened when a terminal prompt first needs it rather than at load:
// with its terminal libraries it is four shared objects that every other run would resolve.
struct LineEditor {
    char* (*readline)(const char*) = nullptr;
    int (*add_history)(const char*) = nullptr;

    static const LineEditor& Get() {
        static const LineEditor editor = [] {
            LineEditor e;
            // If the library or a symbol is missing the pointers stay null, and ReadLine falls
            // back to std::getline.
            if (void* lib = ::dlopen("libedit.so.2", RTLD_NOW | RTLD_LOCAL)) {
                e.readline = reinterpret_cast<char* (*)(const char*)>(::dlsym(lib, "readline"));
                e.add_history = reinterpret_cast<int (*)(const char*)>(::dlsym(lib, "add_history"));
            }
            return e;
        }();
        return editor;
    }
};

std::optional<std::string> ReadLine(const char* prompt, bool terminal) {
    if (const LineEditor& editor = LineEditor::Get(); terminal && editor.readline) {
        // The line is malloc'd by the library, or null at end of input; it is copied before being
        // freed.
        char* line = editor.readline(prompt);
        if (!line) return std::nullopt;
        std::string text(line);
        std::free(line);
        if (!text.empty() && editor.add_history) editor.add_history(text.c_str());
        return text;
    }
    if (terminal) std::cout << prompt << std::flush;
    std::string text;
    if (!std::getline(std::cin, text)) return std::nullopt;
    return text;
}

bool Incomplete(const std::string& error) { return error.find("<eof>") != std::string::npos; }

}  // namespace

int RunRepl(LuaEnv& env) {
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    if (terminal)
        std::cout << "Lua inside the vesk host (Vesk.Game.* is live; no frames run while it waits). "
                     "Ctrl-D ends.\n";
    // Values are printed by Lua's print (tostring of each); errors carry a traceback.
    LuaFunction show = env.Load(R"(
local f = ...
local r = table.pack(xpcall(f, debug.traceback))
if not r[1] then print(r[2]) elseif r.n > 1 then print(table.unpack(r, 2, r.n)) end
)",
                                "[vesk lua prompt]");
    std::string pending;
    for (;;) {
        auto line = ReadLine(pending.empty() ? "> " : ">> ", terminal);
        if (!line) break;
        pending += pending.empty() ? *line : "\n" + *line;
        LuaFunction chunk;
        try {
            // '1 + 2' compiles here as 'return 1 + 2' and prints 3; 'x = 1' fails here and is
            // compiled as a statement below.
            chunk = env.Load("return " + pending, "stdin");
        } catch (const LuaError&) {
            try {
                chunk = env.Load(pending, "stdin");
            } catch (const LuaError& e) {
                // Only the statement's error decides. 'for i = 1, 2 do' stops at <eof>, so pending
                // is kept and the next prompt is '>>'; '1 +' already fails at the 1 and is
                // reported at once.
                if (Incomplete(e.what())) continue;
                std::cout << e.what() << "\n";
                pending.clear();
                continue;
            }
        }
        pending.clear();
        try {
            show.Call(chunk);
        } catch (const LuaError& e) {
            std::cout << e.what() << "\n";
        }
    }
    if (terminal) std::cout << "\n";
    return Exit::Ok;
}

}  // namespace Vesk::App
