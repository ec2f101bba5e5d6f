/*
 * Runs short Lua chunks against the Vesk.Tools and Vesk.DateTime bindings and compares the
 * returned text or the raised error with an expected string. Each test gets a fresh environment
 * with the host bindings registered, and tables of chunks go through shared helpers that put a
 * local name for Vesk.Tools in front. Address lookups of host names need more: their answers
 * arrive only while a Player is stepped, so that test drives frames itself. It also closes the
 * environment during a lookup to check that no callback follows.
 */
#include <gtest/gtest.h>

#include "engine/Application.h"
#include "engine/Player.h"
#include "engine/Scene.h"
#include "lua/bind/HostBindings.h"
#include "lua/runtime/Lua.h"
#include "support/Sandbox.h"
#include "support/Support.h"
#include "util/Tools.h"

namespace Vesk {
namespace {

// A chunk and the text it returns, or a part of the error it raises.
struct ChunkCase {
    const char* code;
    const char* expected;
};

class ToolsLuaTest : public ::testing::Test {
protected:
    // The chunks reach Vesk.Tools through the environment, so the bindings must be registered
    // before the first one runs.
    void SetUp() override { RegisterHostBindings(env); }
    // Takes the first returned value as a string. The chunks therefore use tostring and
    // concatenation to pack booleans, nil or several results into one text.
    std::string Eval(const std::string& code) { return env.DoString(code, "test").As<std::string>(0); }
    std::string ErrorOf(const std::string& code) {
        try {
            env.DoString(code, "test");
        } catch (const LuaError& e) {
            return e.what();
        }
        // Matches none of the expected fragments, so a chunk that wrongly succeeds fails the check
        // and shows up in its output.
        return "(no error)";
    }
    void ExpectResults(std::initializer_list<ChunkCase> cases) {
        for (auto& c : cases) EXPECT_EQ(Eval(std::string("local T = Vesk.Tools ") + c.code), c.expected) << c.code;
    }
    // Each error must contain the given fragment and also the position in the chunk, "test:1:", so
    // a member that raises without a position fails too.
    void ExpectErrors(std::initializer_list<ChunkCase> cases) {
        for (auto& c : cases) {
            const std::string e = ErrorOf(std::string("local T = Vesk.Tools ") + c.code);
            EXPECT_NE(e.find(c.expected), std::string::npos) << c.code << "\n  -> " << e;
            EXPECT_NE(e.find("test:1:"), std::string::npos) << c.code << "\n  -> " << e;
        }
    }

    // Declared before the environment, so it is set up first and torn down last.
    Vesk::Test::Sandbox sandbox;
    LuaEnv env;
};

// 90061 seconds are 86400 + 3600 + 60 + 1, one of each unit. For -90 the division truncates toward
// zero, leaving -1 minute and -30 seconds, each with its sign. Title case works on single UTF-16
// units: é changes, but U+10428, a surrogate pair, stays as it is.
TEST_F(ToolsLuaTest, TextCrossesAsUtf8AndWorksAsUtf16) {
    // The digests of 'abc' differ on purpose: MD5_16bit and MD5_bytes hash its UTF-16 form,
    // MD5_Stream the bytes of the Lua string itself.
    ExpectResults({
        {"return T.HumanizeTimeString(90061)", "1天1小时1分钟1秒"},
        {"return T.HumanizeTimeString(-90)", "-1分钟-30秒"},
        {"return T.HumanizeNumber(123456789)", "1亿"},
        {"return T.NumberFormatTo3(-1234567)", "-1,234,567"},
        {"return T.NumberFormatTo3(1234567, ' ')", "1 234 567"},
        {"return T.ToTitleCase('éCOLE')", "École"},
        {"return T.ToTitleCase('\\u{10428}X')", "\xf0\x90\x90\xa8x"},
        {"return T.ToSentenceCase('playerHPValue')", "player_hPValue"},
        {"return T.FormatToAssetUrl(' a\\\\b//c ')", "a/b/c"},
        {"local m = T.Match('key=值', '(\\\\w+)=(\\\\w+)') return m[1] .. '|' .. m[2]", "key|值"},
        {"local m = T.Match('abc', '(x)?(b)') return tostring(#m) .. tostring(m[1]) .. tostring(m[2])", "0nilnil"},
        {"return tostring(T.Match('abc', 'abc'))", "nil"},
        {"return tostring(T.IsNumber('123')) .. tostring(T.IsNumber(nil)) .. tostring(T.IsNumber('1a'))",
         "truefalsefalse"},
        {"return tostring(T.IsContains('1,2,3', '2')) .. tostring(T.IsContains('1|2', '2', '|'))"
         " .. tostring(T.IsContains(nil, '2'))",
         "truetruefalse"},
        {"return T.MD5_16bit('abc')", "80C6B3FDA8E3DFC0"},
        {"return T.MD5_16bit('中文')", "2F94355EF015E526"},
        {"local b = T.MD5_bytes('abc') return #b .. ':' .. string.format('%02X%02X', b:byte(1, 2))", "16:CE14"},
        {"return T.MD5_Stream('abc')", "900150983CD24FB0D6963F7D28E17F72"},
    });
}

// Split trims its pieces, drops empty ones and treats each character of the separator text as a
// separator. In SplitToDict a repeated key keeps its last value, so a:1|b:2|a:3 gives a = 3, and a
// key without a value gets an empty string. DictToSplitStr writes number keys in ascending order
// before text keys, which keeps the output stable although Lua's own table order is undefined.
TEST_F(ToolsLuaTest, GenericMembersTakeTheElementKind) {
    // Array elements start at 0 for an enum and at nil for a class, so the length is kept in n.
    // Lua integers and floats take 8 bytes each and a boolean 1, hence "881". StrBytesToArray
    // reads the UTF-16 bytes of the text: 'ab' is 61 00 62 00, which gives 97 and 98 as int16 or
    // 0x00620061 = 6422625 as one int32.
    ExpectResults({
        {"return table.concat(T.Split('1| 2||3 ', nil, 'integer'), ',')", "1,2,3"},
        {"return math.type(T.Split('7', nil, 'integer')[1]) .. math.type(T.Split('7', nil, 'number')[1])",
         "integerfloat"},
        {"return table.concat(T.Split('甲，乙 , 丙', '，,'), '/')", "甲/乙/丙"},
        {"return tostring(#T.Split(nil)) .. tostring(#T.Split(''))", "00"},
        {"local d = T.SplitToDict('a:1|b:2|a:3', nil, nil, 'string', 'integer') return d.a .. ',' .. d.b", "3,2"},
        {"local d = T.SplitToDict('1=x;2', ';', '=', 'integer') return d[1] .. '[' .. d[2] .. ']'", "x[]"},
        {"return T.DictToSplitStr({b = 2, a = 1, [10] = true, [2] = 'x'})", "2:x|10:True|a:1|b:2|"},
        {"return T.DictToSplitStr({}) .. T.DictToSplitStr({k = 1.5}, ';', '=')", "k=1.5;"},
        {"return T.ToEnum(Vesk.QualityLevelType, 'Good') .. T.ToEnum('Vesk.QualityLevelType', '1')", "31"},
        {"local a = T.CreateArrayInstance(Vesk.QualityLevelType, 3) return a.n .. a[1] .. a[3] .. tostring(a[4])",
         "300nil"},
        {"local a = T.CreateArrayInstance('Vesk.Tools', 2) return a.n .. tostring(a[1])", "2nil"},
        {"return tostring(T.FindType('Vesk.Tools') == Vesk.Tools) .. tostring(T.FindType('CS.Vesk.DateTime') == "
         "Vesk.DateTime) .. tostring(T.FindType('No.Such'))",
         "truetruenil"},
        {"package.loaded['game.types'] = {Hero = {Kind = {}}} "
         "return tostring(T.FindType('game.types.Hero.Kind') == package.loaded['game.types'].Hero.Kind)",
         "true"},
        {"local t = {1, 2} return tostring(T.ArraysEqual(t, t)) .. tostring(T.ArraysEqual({1, 'a'}, {1, 'a'}))"
         " .. tostring(T.ArraysEqual({1}, {1, 2})) .. tostring(T.ArraysEqual(nil, nil)) .. tostring(T.ArraysEqual(nil, "
         "{}))",
         "truetruefalsetruefalse"},
        {"return tostring(T.GetRandomItemFromList({7})) .. tostring(T.GetRandomItemFromList({}))", "7nil"},
        {"local b = T.StructToBytes(Vesk.Engine.Vector3(1, 2, 3)) return #b .. ':' .. "
         "table.concat({string.unpack('<fff', b)}, ',', 1, 3)",
         "12:1.0,2.0,3.0"},
        {"return #T.StructToBytes(1) .. #T.StructToBytes(1.5) .. #T.StructToBytes(true)", "881"},
        {"local a = T.StrBytesToArray('ab', 2, 'int16') return a[1] .. ',' .. a[2]", "97,98"},
        {"return tostring(T.StrBytesToArray('ab', 1, 'int32')[1])", "6422625"},
    });
}

// The first argument of MakeDword and MakeLong is the high half. The shifts work on signed 32-bit
// values, so 1 shifted by 31 is -2147483648, where Lua's own 64-bit shift would be positive, and
// -8 shifted right gives -4 because the sign is kept. HiInt returns its half unsigned, 2147483649.
TEST_F(ToolsLuaTest, NumbersBitsAndNetworkForms) {
    // Probability is tested only at or beyond its ends, 0 and 100, where chance plays no part.
    // From a host entry the IPv4 address is taken although ::1 comes first. A literal address is
    // answered inside the call, so got is already set when the chunk returns.
    ExpectResults({
        {"return T.GetNearestPower2(1000) .. ',' .. T.GetGCD(12, 18) .. ',' .. T.IntLerp(5, 3)", "1024,6,4"},
        {"return tostring(T.CheckPow2(1 << 30)) .. tostring(T.CheckPow2(0x7fffffff))", "truefalse"},
        {"return string.format('%X', T.MakeDword(0x1234, 0xABCD)) .. T.LoWord(0x1234ABCD) .. ',' .. "
         "T.HiWord(0x1234ABCD)",
         "1234ABCD43981,4660"},
        {"local l = T.MakeLong(0x80000001, 2) return string.format('%X', l) .. ',' .. T.HiInt(l) .. ',' .. T.LowInt(l)",
         "8000000100000002,2147483649,2"},
        {"return T.BitLShift(1, 31) .. ',' .. T.BitRShift(-8, 1) .. ',' .. T.BitNot(0) .. ',' .. T.BitXor(12, 10)",
         "-2147483648,-4,-1,6"},
        {"return T.GetNormalizedAngle(-10)", "350.0"},
        {"return tostring(T.Probability(100)) .. tostring(T.Probability(0)) .. tostring(T.Probability(100.0))"
         " .. tostring(T.Probability(-1.0)) .. tostring(T.Probability(1000))",
         "truefalsetruefalsetrue"},
        {"return tostring(T.GetIpAddressFromIpHostEntry({HostName = 'h', AddressList = {'::1', '10.0.0.1'}}))",
         "10.0.0.1"},
        {"return tostring(T.GetIpAddressFromIpHostEntry({AddressList = {}}))", "nil"},
        {"local got T.GetIpAddress('127.0.0.1', function(a) got = a end) return got", "127.0.0.1"},
        {"T.HandheldVibrate() return tostring(T.IsWifi())", "true"},
    });
}

// 1700000000 is 22:13:20 UTC on 14 November, and eight hours more lead into the next day.
// GetDeltaMinutes gives only the minutes part of the difference: 125 minutes are two hours and 5.
// The weekday counts from Sunday as 0, so Tuesday, 5 March 2024, ends the text with 2.
TEST_F(ToolsLuaTest, DateTimeValues) {
    // Checks that read the clock allow for its movement: a tolerance of five seconds against
    // os.time, a lower bound for the day number, and differences that stay the same if a few
    // moments pass between the two readings.
    ExpectResults({
        {"return T.GetDateTimeByUtcSeconds(1700000000, 8):ToString('yyyy-MM-dd HH:mm:ss')", "2023-11-15 06:13:20"},
        {"return T.GetDateTimeByUtcMilliseconds(-1):ToString('yyyy-MM-dd HH:mm:ss.fff')", "1969-12-31 23:59:59.999"},
        {"return T.GetDateTimeByUtcMilliseconds(0):ToString()", "1970-01-01 00:00:00"},
        {"return tostring(T.GetUtcMilliseconds(Vesk.DateTime(1970, 1, 1)))", "0.0"},
        {"return tostring(T.GetUtcSeconds(Vesk.DateTime(2000, 1, 1)))", "946684800.0"},
        {"return tostring(T.GetDeltaMinutes(Vesk.DateTime.UtcNow:AddMinutes(-125)))", "5"},
        {"return tostring(T.GetDeltaDay(Vesk.DateTime.UtcNow:AddDays(-3)))", "3"},
        {"return tostring(math.abs(T.GetUtcSeconds() - os.time()) < 5)", "true"},
        {"return tostring(T.GetUtcDay() >= 19000)", "true"},
        {"local d = Vesk.DateTime.ParseExact('2024年03月05日', 'yyyy年MM月dd日') return d.Year .. d.Month .. d.Day .. "
         "d.DayOfWeek",
         "2024352"},
        {"return Vesk.DateTime(2024, 2, 29, 23, 59, 59, 500):AddMilliseconds(500):ToString('yyyy-MM-dd HH:mm:ss.fff')",
         "2024-03-01 00:00:00.000"},
        {"return tostring(Vesk.DateTime.Epoch.Ticks == Vesk.DateTime(1970, 1, 1).Ticks)", "true"},
    });
}

// A bad argument is reported with its position in the call, other failures with the member's name
// and a reason. UTF-8 errors count bytes from 1 and cover a stray byte, an overlong form and an
// encoded surrogate.
TEST_F(ToolsLuaTest, FailuresAreLuaErrorsNamingTheMember) {
    // Several cases sit just past a limit: 70000 does not fit into 16 bits, the power of two above
    // 0x7fffffff does not fit into a signed 32-bit integer, and 2023 has no 29 February. NaN is
    // refused because Lua tables cannot hold it as a key.
    ExpectErrors({
        {"T.ToTitleCase('ab\\xff')", "bad argument #1 to 'Vesk.Tools.ToTitleCase' (invalid UTF-8 at byte 3)"},
        {"T.MD5_16bit('\\xc0\\xaf')", "bad argument #1 to 'Vesk.Tools.MD5_16bit' (invalid UTF-8 at byte 1)"},
        {"T.Split('a|\\xed\\xa0\\x80')", "bad argument #1 to 'Vesk.Tools.Split' (invalid UTF-8 at byte 3)"},
        {"T.ToTitleCase(nil)", "bad argument #1 to 'Vesk.Tools.ToTitleCase' (string expected, got nil)"},
        {"T.Split('1|x', nil, 'integer')", "Vesk.Tools.Split: 'x' is not an integer"},
        {"T.Split('1', nil, 'float')", "Vesk.Tools.Split: unknown element kind 'float'"},
        {"T.SplitToDict('a:b', nil, nil, 'string', 'number')", "Vesk.Tools.SplitToDict: 'b' is not a number"},
        {"T.SplitToDict('nan:1', nil, nil, 'number')", "Vesk.Tools.SplitToDict: NaN cannot be a key"},
        {"T.DictToSplitStr({a = {}})", "Vesk.Tools.DictToSplitStr: a table cannot be written as text"},
        {"T.IsContains('a,b', 'a', ',,')", "bad argument #3 to 'Vesk.Tools.IsContains' (one character expected"},
        {"T.GetDateTimeByUtcMilliseconds(math.maxinteger)", "Vesk.Tools.GetDateTimeByUtcMilliseconds: "},
        {"T.GetDateTimeByUtcSeconds(0/0)", "Vesk.Tools.GetDateTimeByUtcSeconds: the time stamp is not a finite number"},
        {"T.ToEnum(Vesk.QualityLevelType, 'Nope')",
         "Vesk.Tools.ToEnum: 'Nope' is not a value of Vesk.QualityLevelType"},
        {"T.ToEnum(Vesk.QualityLevelType, '99')", "Vesk.Tools.ToEnum: '99' is not a value of Vesk.QualityLevelType"},
        {"T.ToEnum('No.Such', 'A')", "Vesk.Tools.ToEnum: no type is named 'No.Such'"},
        {"T.CreateArrayInstance(Vesk.QualityLevelType, -1)", "Vesk.Tools.CreateArrayInstance: itemCount"},
        {"T.Match('a', '(')", "Vesk.Tools.Match: bad pattern '('"},
        {"T.MD5_File('/etc/passwd')", "Vesk.Tools.MD5_File: '/etc/passwd' is outside"},
        {"T.HasWriteAccessToFolder('..')", "Vesk.Tools.HasWriteAccessToFolder: '..' is outside the persistent-data"},
        {"T.WalkDirectory('/', '*', print)", "Vesk.Tools.WalkDirectory: '/' is outside"},
        {"T.MakeDword(70000, 1)", "bad argument #1 to 'Vesk.Tools.MakeDword' (integer out of range)"},
        {"T.GetNearestPower2(0x7fffffff)", "Vesk.Tools.GetNearestPower2: no power of two"},
        {"T.GetIpAddressFromIpHostEntry({AddressList = {'nope'}})", "AddressList[1] is not an IP address"},
        {"T.StructToBytes({})", "Vesk.Tools.StructToBytes: a table has no native layout"},
        {"Vesk.DateTime(2023, 2, 29)", "no such date-time"},
        {"Vesk.DateTime.ParseExact('2024-13-01', 'yyyy-MM-dd')", "does not match the pattern"},
    });
    // The position is the script's line that called the member.
    const std::string e =
        ErrorOf("local T = Vesk.Tools\nlocal function f()\n  return T.Split('x', nil, 'integer')\nend\nf()");
    // The error names the third line, inside f, where the member is called, and not the fifth,
    // where f itself is called.
    EXPECT_NE(e.find("test:3: Vesk.Tools.Split"), std::string::npos) << e;
}

TEST_F(ToolsLuaTest, FileMembersStayInTheDataDirectories) {
    // The folder name is not ASCII, so these calls also check that paths survive the conversion
    // from Lua's UTF-8.
    sandbox.Write("persist/存档/a.txt", "abc");
    sandbox.Write("persist/存档/b.dat", "x");
    // Gives the chunks the absolute path; the others use names relative to the same directory.
    env.SetGlobal("root", Engine::Application::persistentDataPath.string());
    // A missing file yields the error as a returned string, not as a Lua error. A callback that
    // returns nothing lets the walk go on, so it ends with false, while returning true stops it
    // with true.
    ExpectResults({
        {"return T.MD5_File(root .. '/存档/a.txt')", "900150983CD24FB0D6963F7D28E17F72"},
        {"return T.MD5_File('存档/a.txt')", "900150983CD24FB0D6963F7D28E17F72"},
        {"return tostring(T.MD5_File('存档/none.txt'):find('Could not open file', 1, true) ~= nil)", "true"},
        {"return tostring(T.HasWriteAccessToFolder(root))", "true"},
        {"local seen = {} local stopped = T.WalkDirectory('存档', '*.*', function(p) seen[#seen + 1] = p end)"
         " return table.concat(seen, ';') .. tostring(stopped)",
         "存档/a.txt;存档/b.datfalse"},
        {"return tostring(T.WalkDirectory('存档', '*.txt', function(p) return true end))", "true"},
    });
}

TEST_F(ToolsLuaTest, LookupsAnswerInALaterFrameAndEndWithTheEnvironment) {
    Engine::Scene scene;
    Engine::Player player(scene);
    // Each poll steps one frame of 1/60 second and then asks Lua, because a lookup's answer is
    // delivered only while frames run.
    auto step = [&](const char* check) {
        return Vesk::Test::WaitUntil([&] {
            player.Step(1.0f / 60);
            return Eval(check) == "true";
        });
    };
    // answer and T are globals so that later chunks can see them; locals would end with this
    // chunk. The empty string is returned because Eval reads a string result.
    Eval("answer = nil T = Vesk.Tools T.GetIpAddress('localhost', function(a) answer = a end) return ''");
    // Still nil right after the request, since no frame has run: the callback is not called from
    // within GetIpAddress.
    EXPECT_EQ(Eval("return tostring(answer)"), "nil");
    ASSERT_TRUE(step("return tostring(answer ~= nil)"));
    // Which of the two loopback addresses comes back depends on how the machine resolves the name.
    EXPECT_TRUE(Eval("return answer") == "127.0.0.1" || Eval("return answer") == "::1") << Eval("return answer");

    // A lookup still running when the environment closes never calls back.
    int late = 0;
    env.SetGlobal("note", std::function<void()>([&] { ++late; }));
    Eval("T.GetIpAddress('localhost', function(a) note() end) return ''");
    // Closed before any frame is stepped, so the second lookup's answer cannot have been delivered
    // yet.
    env.Dispose();
    // A second lookup of the same name, started later and tied to its own group instead of the
    // environment. Once it has answered, the earlier one has very likely had time to finish too,
    // which gives the zero below its meaning.
    auto control = IpLookupGroup::Create();
    bool controlDone = false;
    Tools::GetIpAddress(*control, u"localhost", [&](std::optional<Tools::IpAddress>) { controlDone = true; });
    // Waits on a C++ flag, because the closed environment can no longer be asked through Eval.
    ASSERT_TRUE(Vesk::Test::WaitUntil([&] {
        player.Step(1.0f / 60);
        return controlDone;
    }));
    // A few more frames give a late answer the chance to arrive before the counter is checked.
    for (int i = 0; i < 3; ++i) player.Step(1.0f / 60);
    EXPECT_EQ(late, 0);
}

}  // namespace
}  // namespace Vesk
