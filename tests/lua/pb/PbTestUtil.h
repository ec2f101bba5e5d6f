#pragma once
// A plain Lua state with the pb modules registered and the test descriptors loaded.

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message_lite.h>
#include <gtest/gtest.h>
#include <lua.hpp>
#include <string>

#include "lua/pb/PbModule.h"

namespace Vesk::Pb::Test {

// libprotobuf's bytes for m with map entries in key order, the order pb.encode writes them in.
inline std::string Deterministic(const google::protobuf::MessageLite& m) {
    std::string out;
    {
        google::protobuf::io::StringOutputStream sos(&out);
        google::protobuf::io::CodedOutputStream cos(&sos);
        cos.SetSerializationDeterministic(true);
        m.SerializeToCodedStream(&cos);
    }
    return out;
}

class LuaPb : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        RegisterBuiltins(L);
        Run("pb = require 'pb'; buffer = require 'pb.buffer'; slice = require 'pb.slice';"
            "conv = require 'pb.conv'; pbio = require 'pb.io'");
        Run(std::string("assert(pb.loadfile('") + VESK_PB_DESC + "'))");
    }
    void TearDown() override { lua_close(L); }

    // Runs a chunk; fails the test with the Lua error if it raises.
    void Run(const std::string& code) {
        if (luaL_dostring(L, code.c_str()) != LUA_OK) {
            ADD_FAILURE() << "Lua error: " << lua_tostring(L, -1) << "\nin: " << code;
            lua_pop(L, 1);
        }
        lua_settop(L, 0);
    }
    // Runs a chunk returning one string.
    std::string Str(const std::string& code) {
        std::string out;
        if (luaL_dostring(L, code.c_str()) != LUA_OK) {
            ADD_FAILURE() << "Lua error: " << lua_tostring(L, -1) << "\nin: " << code;
        } else if (lua_type(L, -1) == LUA_TSTRING) {
            size_t n;
            const char* s = lua_tolstring(L, -1, &n);
            out.assign(s, n);
        } else {
            ADD_FAILURE() << "not a string result: " << luaL_typename(L, -1) << "\nin: " << code;
        }
        lua_settop(L, 0);
        return out;
    }
    // Runs a chunk expected to raise; returns the message ("" if it did not raise).
    std::string Err(const std::string& code) {
        std::string out;
        if (luaL_dostring(L, code.c_str()) != LUA_OK)
            out = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
        else
            ADD_FAILURE() << "expected an error from: " << code;
        lua_settop(L, 0);
        return out;
    }
    void SetGlobalBytes(const char* name, const std::string& bytes) {
        lua_pushlstring(L, bytes.data(), bytes.size());
        lua_setglobal(L, name);
    }

    lua_State* L = nullptr;
};

}  // namespace Vesk::Pb::Test
