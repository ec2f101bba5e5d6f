/*
 * Checks the Lua component from the packaged script blob up to destruction. Scripts come in
 * through the blob decoder or from files, are cached by name and run by Initialize, require or
 * CallScript. Lua code then talks back through subscriptions, pooled framework events and
 * application callbacks, while Update drives periodic maintenance of the environment. The tests
 * share the fixture's environment, so Lua globals set by one step are still there for later steps
 * of the same test. Queued events need an explicit Update of the event component before a handler
 * sees them.
 */
#include "HostFixture.h"
#include "engine/Time.h"
#include "lua/LuaCallStatic.h"
#include "lua/LuaComponent.h"
#include "lua/LuaSendEventArgs.h"

namespace Vesk::Test {
namespace {

using ComponentTest = HostFixture;

// Blob helpers: a name with its 7-bit length prefix, an int32 length, raw data.
std::string Name(const std::string& n) {
    // Low seven bits go first and 0x80 marks that another byte follows: 200 gives 0xC8 0x01. The
    // loop tests at the end so that an empty name still gets its single zero byte.
    std::string out;
    size_t v = n.size();
    do {
        uint8_t b = v & 0x7f;
        v >>= 7;
        out.push_back(static_cast<char>(v ? b | 0x80 : b));
    } while (v);
    return out + n;
}
std::string Len(int32_t n) {
    // Bytes are written low first. Going through uint32_t keeps the two's complement pattern, so
    // -5 becomes FB FF FF FF.
    uint32_t u = static_cast<uint32_t>(n);
    return {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16), static_cast<char>(u >> 24)};
}

// Decoding replaces the table and stores entries one by one, so a failure leaves the entries
// completed before it. A negative data length gives an empty entry and short data is kept as far
// as it goes, while a damaged name or length field raises LuaBytesError.
TEST_F(ComponentTest, DecodeLuaBytes) {
    const std::string longName(200, 'n');  // two-byte length prefix
    // The blob "\x05" "ab" is split into two literals because a and b are hex digits and would
    // otherwise be read as part of the escape. FF FF FF FF 0F sets all 32 bits of the name length,
    // which is -1 as a signed value; a sixth byte is one too many.
    struct Case {
        const char* what;
        std::string blob;
        std::map<std::string, std::string> table;  // entries expected afterwards
        const char* error;                         // part of the error message, or null
    } cases[] = {
        {"two entries",
         Name("Lua/a.lua") + Len(3) + "abc" + Name("Lua/b.lua") + Len(0),
         {{"Lua/a.lua", "abc"}, {"Lua/b.lua", ""}},
         nullptr},
        {"empty blob", "", {}, nullptr},
        {"negative length stores nothing",
         Name("x") + Len(-5) + Name("y") + Len(1) + "Y",
         {{"x", ""}, {"y", "Y"}},
         nullptr},
        {"long name", Name(longName) + Len(1) + "z", {{longName, "z"}}, nullptr},
        {"short data keeps what is there", Name("a") + Len(10) + "abc", {{"a", "abc"}}, nullptr},
        {"duplicate", Name("a") + Len(1) + "1" + Name("a") + Len(1) + "2", {{"a", "1"}}, "duplicate entry 'a'"},
        {"truncated name",
         Name("a") + Len(0) +
             "\x05"
             "ab",
         {{"a", ""}},
         "ends inside the name"},
        {"truncated name length", Name("a") + Len(0) + "\x85", {{"a", ""}}, "ends inside the name length"},
        {"truncated length", Name("a") + Len(0) + Name("b") + "\x01\x00", {{"a", ""}}, "ends inside the length of 'b'"},
        {"overlong name length", std::string("\xff\xff\xff\xff\xff\x01", 6), {}, "longer than five bytes"},
        {"negative name length", std::string("\xff\xff\xff\xff\x0f", 5), {}, "negative"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // This entry is in no expected table, so each row also proves that old entries are
        // dropped, even for an empty blob or one that fails at once.
        lua->LuaBytesTable["stale"] = Bytes("old");
        if (c.error) {
            try {
                lua->DecodeLuaBytes(Bytes(c.blob));
                ADD_FAILURE() << "no error";
            } catch (const LuaBytesError& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            }
        } else {
            lua->DecodeLuaBytes(Bytes(c.blob));
        }
        std::map<std::string, std::string> got;
        for (auto& [k, v] : lua->LuaBytesTable) got[k] = std::string(v.begin(), v.end());
        EXPECT_EQ(got, c.table);
        // The raw blob is kept as well, including when decoding threw.
        EXPECT_EQ(lua->LuaBytes, Bytes(c.blob));
    }
    // Lookup uses the full stored name, with directory and extension, and gives an empty optional
    // for an unknown one.
    lua->DecodeLuaBytes(Bytes(Name("Lua/k.lua") + Len(2) + "hi"));
    EXPECT_EQ(Text(lua->LoadLuaByte("Lua/k.lua")), "hi");
    EXPECT_FALSE(lua->LoadLuaByte("Lua/none.lua"));
}

// Initialize runs the main script first because that script defines the global ClientInit, which
// is then called if it exists. The order string records both steps.
TEST_F(ComponentTest, InitializeRunsMainThenClientInit) {
    tmp.Write("persist/Lua/game_lua/vesk_lua/main.dat",
              "order = (order or '') .. 'main;' function ClientInit() order = order .. 'init;' end");
    lua->Initialize();
    EXPECT_EQ(Eval<std::string>("return order"), "main;init;");
    // A packaged main script without ClientInit runs and nothing else is called.
    std::filesystem::remove_all(tmp / "persist/Lua");
    // Cached bytes would win over any new source, so the cache has to be emptied before the
    // packaged script can be picked up.
    lua->m_Scripts.clear();
    // The environment survives the first Initialize; without this the old ClientInit would still
    // be found and would append 'init;'.
    Run("ClientInit = nil order = ''");
    // The length must equal the script's byte count: order='pkg;' is 12 characters. Packaged names
    // end in .lua although the file on disk ended in .dat.
    lua->DecodeLuaBytes(Bytes(Name("Lua/game_lua/vesk_lua/main.lua") + Len(12) + "order='pkg;'"));
    lua->Initialize();
    EXPECT_EQ(Eval<std::string>("return order"), "pkg;");
}

// A script is held in two places: its bytes in m_Scripts on the host side and its result in
// package.loaded on the Lua side. A reload takes effect only when both are renewed.
TEST_F(ComponentTest, ScriptsAreCachedAndHotReloaded) {
    tmp.Write("persist/Lua/m.dat", "return 'v1'");
    EXPECT_EQ(Eval<std::string>("return require('m')"), "v1");
    tmp.Write("persist/Lua/m.dat", "return 'v2'");
    EXPECT_EQ(lua->CallScript("m").As<std::string>(0), "v1") << "served from the cache";
    // HotReLoad calls this global with the script name. It clears only package.loaded, so the host
    // bytes have to be renewed by HotReLoad itself for the later require to return 'v2'.
    Run("function luahotload(name) reloaded = name package.loaded[name] = nil end");
    lua->HotReLoad("m");
    EXPECT_EQ(Eval<std::string>("return reloaded"), "m");
    EXPECT_EQ(Eval<std::string>("return require('m')"), "v2");
    // A name that was never loaded is still passed on to Lua.
    lua->HotReLoad("never/cached");
    EXPECT_EQ(Eval<std::string>("return reloaded"), "never/cached");
    lua->removeScripts("m");
    EXPECT_EQ(lua->m_Scripts.count("m"), 0u);
}

// The pcall turns the failed require into a message that Eval can return. The host logs its own
// error besides the one Lua sees.
TEST_F(ComponentTest, RequireOfAMissingScriptFailsInLua) {
    std::string err = Eval<std::string>("local ok, e = pcall(require, 'no/such') return e");
    EXPECT_NE(err.find("no host script 'no/such'"), std::string::npos) << err;
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Error, "not find no/such"));
}

// Both socket names must yield the same table, so state set through one is visible through the
// other.
TEST_F(ComponentTest, BuiltinModules) {
    EXPECT_TRUE(
        Eval<bool>("local s = require 'socket' return type(s.gettime) == 'function' and s.gettime() > 0 "
                   "and require('socket.core') == s"));
    for (const char* m : {"pb", "pb.io", "pb.buffer", "pb.slice", "pb.conv"})
        EXPECT_TRUE(Eval<bool>(std::string("return type(require('") + m + "')) == 'table'")) << m;
}

// Handlers run in subscription order: firing 7 gives 'x' from h once, then 'h2'. Firing an id
// without handlers, or unsubscribing from one such as 9, does nothing.
TEST_F(ComponentTest, Subscriptions) {
    Run("got = {} function h(v) got[#got + 1] = v end function h2(v) got[#got + 1] = 'h2' end");
    Run("local L = Vesk.Game.Lua L:Subscribe(7, h) L:Subscribe(7, h) L:Subscribe(7, h2)");
    EXPECT_EQ(lua->eventPool.at(7).size(), 2u) << "an equal handler is kept once";
    Run("Vesk.Game.Lua:Fire(7, 'x') Vesk.Game.Lua:Fire(8, 'ignored')");
    EXPECT_EQ(Eval<std::string>("return table.concat(got, ',')"), "x,h2");
    Run("Vesk.Game.Lua:UnSubscribe(7, h) Vesk.Game.Lua:UnSubscribe(9, h)");
    EXPECT_EQ(lua->eventPool.at(7).size(), 1u);
    Run("Vesk.Game.Lua:UnSubscribe(7, h2)");
    EXPECT_EQ(lua->eventPool.count(7), 0u) << "an empty list removes the id";
}

// A negative interval turns the tick off and zero ticks on each Update. With 60 and steps of 0.25,
// frame 240 is the first to reach the interval, and 960 frames give four ticks because counting
// restarts after each. The step 0.25 is exact in binary, so rounding cannot shift the boundary.
TEST_F(ComponentTest, MaintenanceInterval) {
    struct Case {
        float interval;
        int frames;
        float dt;
        uint64_t ticks;
    } cases[] = {{-1, 10, 1.0f, 0}, {0, 5, 0.016f, 5}, {60, 239, 0.25f, 0}, {60, 240, 0.25f, 1}, {60, 960, 0.25f, 4}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.interval);
        uint64_t before = env().TickCount();
        lua->m_UnloadUnusedAssetsInterval = c.interval;
        // The row with 239 frames ends just short of a tick; zeroing the counter lets the next row
        // start afresh.
        lua->m_LastOperationElapse = 0;
        Engine::Time::unscaledDeltaTime = c.dt;
        Engine::Time::deltaTime = 0;  // game time stopped: the tick follows real time
        for (int i = 0; i < c.frames; ++i) lua->Update();
        EXPECT_EQ(env().TickCount() - before, c.ticks);
    }
    // Time is static, so the changed deltas would otherwise reach later tests.
    Engine::Time::Reset();
    EXPECT_TRUE(Eval<bool>(
        "local L = Vesk.Game.Lua L.m_UnloadUnusedAssetsInterval = 5 return L.m_UnloadUnusedAssetsInterval == 5"));
}

// Each notification calls the Lua global of the same name with its flag. Once the scene has
// destroyed the component, these calls turn into no-ops.
TEST_F(ComponentTest, NotificationsReachLuaUntilDestruction) {
    Run("seen = {} function OnApplicationFocus(f) seen[#seen + 1] = 'focus:' .. tostring(f) end "
        "function OnApplicationPause(p) seen[#seen + 1] = 'pause:' .. tostring(p) end "
        "function OnApplicationQuit() seen[#seen + 1] = 'quit' end");
    lua->OnApplicationFocus(false);
    lua->OnApplicationPause(true);
    lua->OnApplicationQuit();
    EXPECT_EQ(Eval<std::string>("return table.concat(seen, ',')"), "focus:false,pause:true,quit");
    Run("function OnApplicationFocus() error('focus handler failed') end");
    EXPECT_THROW(lua->OnApplicationFocus(true), LuaError) << "errors propagate to the caller";
    // This handle outlives its environment on purpose; calling it after destruction must raise
    // LuaError instead of reaching into a closed Lua state.
    LuaFunction kept(env().Global("OnApplicationQuit"));
    auto alive = lua->shared_from_this();  // destroyed by the scene, still referenced here
    // Clearing the scene destroys the component, which drops its environment and script cache
    // although the object itself is still referenced. DoString then gives no results at all.
    scene.Clear();
    EXPECT_EQ(lua->Env(), nullptr);
    EXPECT_TRUE(lua->m_Scripts.empty());
    EXPECT_NO_THROW(lua->OnApplicationFocus(true));
    EXPECT_NO_THROW(lua->OnApplicationPause(false));
    EXPECT_NO_THROW(lua->OnApplicationQuit());
    EXPECT_TRUE(lua->DoString("return 1", "late").empty());
    EXPECT_THROW(kept.Call(), LuaError);
}

// FireEvent only queues a record; the handler runs when the event component updates. It must copy
// what it needs, since the record becomes null to Lua after the call.
TEST_F(ComponentTest, LuaEventsThroughTheFrameworkPool) {
    Run("got = {} function onEvent(sender, e) got[#got + 1] = e.EventType .. ':' .. tostring(e.UserData) "
        ".. ':' .. tostring(sender.name) kept = e end "
        "Vesk.LuaCallStatic.AddEvent(Vesk.LuaSendEventArgs.EventId, onEvent) "
        "Vesk.LuaCallStatic.FireEvent(3, {name = 'me'}, 'payload')");
    EXPECT_EQ(Eval<std::string>("return table.concat(got, ',')"), "") << "queued, not immediate";
    events->Update();
    EXPECT_EQ(Eval<std::string>("return table.concat(got, ',')"), "3:payload:me");
    EXPECT_TRUE(Eval<bool>("return IsNull(kept)")) << "the pooled record is lent for the call only";
    // Removal has to name the same function that was added. Event 4 then finds no handler, so the
    // collected text stays as it was.
    Run("Vesk.LuaCallStatic.RemoveEvent(Vesk.LuaSendEventArgs.EventId, onEvent) "
        "Vesk.LuaCallStatic.FireEvent(4, nil, nil)");
    events->Update();
    EXPECT_EQ(Eval<std::string>("return table.concat(got, ',')"), "3:payload:me");
    EXPECT_EQ(LuaSendEventArgs::EventId(), Framework::EventIdOf<LuaSendEventArgs>());
    // A cleared record has type -1 and no user data, so nothing from its last use remains.
    auto e = LuaSendEventArgs::Create(9, std::string("u"));
    e->Clear();
    EXPECT_EQ(e->EventType, -1);
    EXPECT_FALSE(e->UserData.has_value());
}

// Each snippet yields one string, so booleans and numbers pass through tostring or concatenation.
// The first row joins "Lua", ".dat", "Product" and "game_lua/UI". Timer is null because the
// fixture registers no timer, and sub(-8) keeps just "/Product", leaving out the varying temporary
// directory.
TEST_F(ComponentTest, HostClassesAreExposed) {
    struct Case {
        const char* code;
        const char* expected;
    } cases[] = {
        {"return Vesk.Game.LuaPath .. Vesk.Game.ABExt .. Vesk.Game.ProductPath .. Vesk.Game.LuaUIPath",
         "Lua.datProductgame_lua/UI"},
        {"return tostring(Vesk.Game.EditorProductPath:sub(-8))", "/Product"},
        {"return tostring(Vesk.Game.Lua == CS.Vesk.Game.Lua and not IsNull(Vesk.Game.Base))", "true"},
        {"return tostring(IsNull(Vesk.Game.Timer))", "true"},
        {"return Vesk.Constant.Setting.Language .. ',' .. Vesk.Constant.Setting.SoundGroupMuted",
         "Vesk.Setting.Language,Vesk.Setting.{0}Muted"},
        {"return tostring(Vesk.QualityLevelType.Fantastic)", "5"},
        {"return Vesk.LuaMemoryLeakCheckerHelper.MemoryLeakReport() .. "
         "Vesk.LuaMemoryLeakCheckerHelper.MemoryTableString "
         ".. Vesk.LuaMemoryLeakCheckerHelper.PotentialLeakCount",
         "nullnull0"},
        {"return Vesk.AssetUtility.GetMoldPath('Hero')", "Assets/BundleResources/Molds/Hero.mold"},
        {"return tostring(Vesk.Game.Lua.Env:DoString('return 40 + 2'))", "42"},
        {"local r = Vesk.Game.Lua:DoString('return 1, 2', 'x') return type(r) .. #r", "table2"},
        {"return tostring(Vesk.Game.Base.EditorResourceMode)", "false"},
    };
    for (auto& c : cases) EXPECT_EQ(Eval<std::string>(c.code), c.expected) << c.code;
}

}  // namespace
}  // namespace Vesk::Test
