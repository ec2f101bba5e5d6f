// The Lua host end to end: the real `vesk pack` output loaded by the component, and `vesk lua`.
#include "HostFixture.h"
#include "engine/Time.h"
#include "lua/LuaLoader.h"
#include "timer/TimerComponent.h"
#include "util/Crypt.h"

namespace Vesk::Test {
namespace {

// Sixteen characters, which is the key length of AES-128.
const char* kKey = "0123456789abcdef";

// The password in Crypt is shared by the whole process, so each test's change is undone afterwards
// and can't affect tests that run later.
class ToolTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        m_OldKey = Crypt::GetABPassWord();
    }
    void TearDown() override {
        Crypt::SetABPassWord(m_OldKey);
        HostFixture::TearDown();
    }

private:
    std::string m_OldKey;
};

// Packs two scripts with the command line tool, loads the blob into the Lua component and starts
// it, so that the packer's encryption and the runtime's decryption are checked against each other.
TEST_F(ToolTest, PackedEncryptedMainScriptRunsClientInit) {
    // The pack command is not given the key directly. It gets the directory of this file through
    // --product, and the test sets the same key for the runtime further down.
    tmp.Write("game/BuildSettings.json", std::string("{\"ABPassWord\": \"") + kKey + "\"}");
    tmp.Write("game/Lua/game_lua/vesk_lua/main.lua",
              "local util = require 'game_lua/vesk_lua/util'\n"
              "function ClientInit() initialised = util.greet('host') end\n");
    tmp.Write("game/Lua/game_lua/vesk_lua/util.lua", "return { greet = function(w) return 'hello ' .. w end }\n");
    auto r = RunVesk({"pack", (tmp / "game/Lua").string(), (tmp / "scripts.bytes").string(), "--encrypt", "aes",
                      "--product", (tmp / "game").string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto blob = ReadFile(tmp / "scripts.bytes");
    // The function name is plain text in main.lua, so finding it in the blob would mean that the
    // script was stored unencrypted.
    EXPECT_EQ(blob.find("ClientInit"), std::string::npos) << "the blob is encrypted";

    // The key has to be in place before the scripts are decoded and loaded.
    Crypt::SetABPassWord(kKey);
    lua->DecodeLuaBytes(Bytes(blob));
    ASSERT_TRUE(lua->LoadLuaByte("Lua/game_lua/vesk_lua/main.lua"));
    lua->Initialize();
    // The variable is assigned only inside ClientInit, so this value shows that Initialize called
    // it and that require found the second script.
    EXPECT_EQ(Eval<std::string>("return initialised"), "hello host");
    EXPECT_FALSE(log->Contains(Framework::LogLevel::Error, "DoString failed"));

    // With another key the cipher's error reaches the caller of the load.
    Crypt::SetABPassWord("fedcba9876543210");
    lua->m_Scripts.clear();
    EXPECT_ANY_THROW(LuaLoader::LoadScript("game_lua/vesk_lua/util"));
}

TEST_F(ToolTest, TimersAndCryptFromLua) {
    // The timer component lives in a scene local to this test, so Game has to let go of it before
    // the test ends.
    Engine::Scene timers;
    auto* timer = timers.CreateGameObject("Timers")->AddComponent<TimerComponent>();
    Game::SetTimer(timer);
    // The first timer waits 40 ms, asks for another 20 ms twice by returning 20, and then returns
    // nil. The deleted timer would raise an error if it ran, and that error would come out of
    // Update and fail the test.
    Run("fired = {} "
        "local id = Vesk.Game.Timer:Add(40, 0, function(sn) fired[#fired + 1] = sn if #fired < 3 then return 20 end "
        "end) "
        "Vesk.Game.Timer:AddUnscaled(20, 0, function(sn) unscaled = sn end) "
        "gone = Vesk.Game.Timer:Add(20, 0, function() error('deleted timer ran') end) "
        "Vesk.Game.Timer:Delete(gone)");
    // Both clocks are set because one timer runs on scaled time and the other on unscaled time. A
    // step is 20 ms, so the 20 updates below cover 400 ms, well past the last run due.
    Engine::Time::deltaTime = Engine::Time::unscaledDeltaTime = 0.02f;
    for (int i = 0; i < 20; ++i) timer->Update();
    EXPECT_EQ(Eval<std::string>("return table.concat(fired, ',')"), "1,1,1") << "nil ends the timer";
    EXPECT_EQ(Eval<int>("return unscaled"), 1);
    Run("Vesk.Game.Timer:Add(20, 0, function() error('timer handler failed') end)");
    try {
        // An error in a handler is not swallowed but leaves Update as a LuaError. Five steps are
        // 100 ms, more than the 20 ms delay.
        for (int i = 0; i < 5; ++i) timer->Update();
        ADD_FAILURE() << "no error";
    } catch (const LuaError& e) {
        EXPECT_NE(std::string(e.what()).find("test:1: timer handler failed"), std::string::npos) << e.what();
    }
    Run("Vesk.Game.Timer:DeleteAll()");
    EXPECT_EQ(Eval<int>("local h = Vesk.TimerHelper() h:init() return h.Count"), 0);
    // Clears the pointer while the scene still exists, so that Game isn't left with a destroyed
    // component.
    Game::SetTimer(nullptr);
    Engine::Time::Reset();

    Crypt::SetABPassWord(kKey);
    // The expected text is a std::string because one result contains a zero byte, which a C string
    // comparison would stop at.
    struct CryptCase {
        const char* code;
        std::string expected;
    } cryptCases[] = {
        {"return Vesk.Crypt.EnMD5('')", "D41D8CD98F00B204E9800998ECF8427E"},
        {"return tostring(#Vesk.Crypt.EncryptLuaScripts(''))", "25"},
        {"return Vesk.Crypt.DecryptLuaScripts(Vesk.Crypt.EncryptLuaScripts('print(1)'))", "print(1)"},
        {"return Vesk.Crypt.DecryptLuaScripts2(Vesk.Crypt.EncryptLuaScripts2('abc'))", "abc"},
        {"return Vesk.Crypt.AESDecrypt(Vesk.Crypt.AESEncrypt('\\0\\1', Vesk.Crypt.ABPassWord), Vesk.Crypt.ABPassWord)",
         std::string("\0\1", 2)},
        {"return Vesk.Crypt.LuaHeadName", "_kelgame_"},
        {"return tostring(select(2, pcall(Vesk.Crypt.AESEncrypt, 'x', 'short')) ~= nil)", "true"},
    };
    for (auto& c : cryptCases) EXPECT_EQ(Eval<std::string>(c.code), c.expected) << c.code;
}

// Runs the lua command as a user would and checks its exit code and output: 0 for success, 1 when
// a script raises an error, at once or later in a frame, and 2 when the script can't be opened.
TEST_F(ToolTest, VeskLuaRunsScriptsAndFrames) {
    // The first line is not Lua, so the command has to skip it. The timer asks for another 100 ms
    // each time; 60 frames of 0.05 s make 3 s, about 30 runs, so the limit of 10 leaves room for
    // rounding. The result is printed only on quitting, after the frames.
    tmp.Write("work/ok.lua",
              "#!/usr/bin/env vesk\n"
              "assert(arg[0] == 'ok.lua' and arg[1] == 'x' and select('#', ...) == 2)\n"
              "local n = 0\n"
              "Vesk.Game.Timer:Add(100, 0, function() n = n + 1 return 100 end)\n"
              "function OnApplicationQuit() print('timer runs: ' .. (n >= 10 and 'many' or n)) end\n");
    // Modules are found under Product/Lua of the directory the command is started in.
    tmp.Write("work/Product/Lua/lib/m.lua", "return 7\n");
    tmp.Write("work/req.lua", "print('module ' .. require('lib/m'))\n");
    tmp.Write("work/fail.lua", "local t = nil\nreturn t.field\n");
    // Loading this script succeeds and the error comes only 50 ms later, so its case asks for
    // frames to reach it.
    tmp.Write("work/late.lua", "Vesk.Game.Timer:Add(50, 0, function() error('late failure') end)\n");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* output;
    } cases[] = {
        {{"lua", "--frames", "60", "--fixed-dt", "0.05", "ok.lua", "x", "y"}, 0, "timer runs: many"},
        {{"lua", "req.lua"}, 0, "module 7"},
        {{"lua", "fail.lua"}, 1, "fail.lua:2: attempt to index a nil value"},
        {{"lua", "--frames", "10", "late.lua"}, 1, "late.lua:1: late failure"},
        {{"lua", "missing.lua"}, 2, "cannot open 'missing.lua'"},
    };
    for (auto& c : cases) {
        auto args = c.args;
        // Inserted directly after the subcommand, because what follows the script name belongs to
        // the script and would change its argument count.
        args.insert(args.begin() + 1, {"--data-dir", (tmp / "data").string()});
        auto r = RunVesk(args, tmp / "work");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
    }
}

}  // namespace
}  // namespace Vesk::Test
