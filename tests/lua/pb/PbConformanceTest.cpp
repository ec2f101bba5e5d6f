// Runs conformance.lua, the documented pb API table by table: each of its sections in a fresh
// Lua state, each failure reported with its section's name and the Lua traceback.

#include <filesystem>
#include <gtest/gtest.h>
#include <lua.hpp>
#include <string>
#include <vector>

#include "lua/pb/PbModule.h"
#include "support/Sandbox.h"
#include "support/Support.h"

namespace Vesk::Pb::Test {
namespace {

const char* const kScript = VESK_SOURCE_DIR "/tests/lua/pb/conformance.lua";

int Traceback(lua_State* L) {
    luaL_traceback(L, L, lua_tostring(L, 1), 1);
    return 1;
}

// A state with the pb modules and the script's globals, the script's list of sections on top.
lua_State* LoadScript(const std::string& tmp) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    RegisterBuiltins(L);
    for (auto [name, value] : {std::pair<const char*, const char*>{"DESC", VESK_PB_DESC},
                               {"DESC_DIR", VESK_PB_DESC_DIR},
                               {"TMP", tmp.c_str()}}) {
        lua_pushstring(L, value);
        lua_setglobal(L, name);
    }
    if (luaL_dofile(L, kScript) != LUA_OK || !lua_istable(L, -1)) {
        ADD_FAILURE() << kScript << ": " << lua_tostring(L, -1);
        lua_close(L);
        return nullptr;
    }
    return L;
}

TEST(PbConformance, EveryDocumentedTable) {
    std::vector<std::string> names;
    {
        Vesk::Test::TempDir tmp;
        lua_State* L = LoadScript(tmp.path().string());
        ASSERT_NE(L, nullptr);
        for (lua_Integer i = 1; lua_rawgeti(L, -1, i) == LUA_TTABLE; ++i) {
            lua_rawgeti(L, -1, 1);
            names.emplace_back(lua_tostring(L, -1));
            lua_pop(L, 2);
        }
        lua_close(L);
    }
    EXPECT_GE(names.size(), 10u);
    for (size_t i = 0; i < names.size(); ++i) {
        Vesk::Test::TempDir tmp;
        lua_State* L = LoadScript(tmp.path().string());
        ASSERT_NE(L, nullptr);
        lua_pushcfunction(L, Traceback);
        lua_rawgeti(L, -2, static_cast<lua_Integer>(i + 1));
        lua_rawgeti(L, -1, 2);
        lua_remove(L, -2);
        if (lua_pcall(L, 0, 0, -2) != LUA_OK) ADD_FAILURE() << "section '" << names[i] << "': " << lua_tostring(L, -1);
        lua_close(L);
    }
}

// The Lua examples of docs/lua-pb.md run as written, in a directory holding the files they
// name.
TEST(PbConformance, DocExamplesRun) {
    const std::string doc = Vesk::Test::ReadFile(VESK_SOURCE_DIR "/docs/lua-pb.md");
    Vesk::Test::Sandbox sandbox;
    namespace fs = std::filesystem;
    fs::copy_file(VESK_PB_DESC, sandbox / "game.pb");
    for (const char* name : {"uses.desc", "scalars3.desc"})
        fs::copy_file(fs::path(VESK_PB_DESC_DIR) / name, sandbox / name);
    int examples = 0;
    for (size_t at = doc.find("```lua\n"); at != std::string::npos; at = doc.find("```lua\n", at)) {
        at += 7;
        size_t end = doc.find("```", at);
        ASSERT_NE(end, std::string::npos);
        const std::string code = doc.substr(at, end - at);
        at = end + 3;
        ++examples;
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        RegisterBuiltins(L);
        if (luaL_dostring(L, code.c_str()) != LUA_OK) ADD_FAILURE() << lua_tostring(L, -1) << "\nin:\n" << code;
        lua_close(L);
    }
    EXPECT_GE(examples, 5);
}

}  // namespace
}  // namespace Vesk::Pb::Test
