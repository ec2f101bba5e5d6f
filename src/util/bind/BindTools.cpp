/*
 * Makes the number, text, date and time tools callable from Lua. BindTools is the entry point and
 * hands RegisterAll the list of binders, each of which adds one group of functions to the
 * environment. Functions whose signature suits Lua are bound directly; lambdas fill in defaults
 * for optional arguments, choose between overloads, check text or convert numbers for the rest.
 */
#include "util/bind/BindTools.h"

#include "util/bind/BindToolsStack.h"

namespace Vesk {
namespace {

// Probability's two forms are told apart by the Lua number itself: an integer is a whole
// percentage (0 never, 100 and above always), a float is compared with a float draw.
struct Chance {
    // Selects the field that counts: `percent` when true, `value` when false. The other one is
    // left at zero.
    bool whole;
    int64_t percent;
    double value;
};

}  // namespace

// The specialization has to stand before the binding of Probability, because it must be declared
// before its first use would instantiate the general template.
template <>
struct Stack<Chance> {
    static Chance Get(lua_State* L, int i) {
        // Tests the actual type rather than using lua_isnumber, which would also accept strings
        // such as "50".
        if (lua_type(L, i) != LUA_TNUMBER) LuaDetail::ThrowExpected(L, i, "number");
        // Lua keeps integers and floats apart even when they are equal: 1 means one percent, while
        // 1.0 goes to the float form.
        if (lua_isinteger(L, i)) return {true, lua_tointeger(L, i), 0};
        return {false, 0, lua_tonumber(L, i)};
    }
    // Accepts the same values as Get but answers without raising an error.
    static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
};

// A MakeLong result with the top bit set shows up in Lua as a negative number; HiInt and LowInt
// cast it back to the same 64 bits, so nothing is lost on the way.
void BindToolsNumbers(LuaEnv& env) {
    // 64-bit unsigned values travel as the bits of Lua's signed integers.
    LuaStatics(env, kTools)
        .StaticFunction("GetNearestPower2", &Tools::GetNearestPower2)
        .StaticFunction("CheckPow2", &Tools::CheckPow2)
        .StaticFunction("GetGCD", &Tools::GetGCD)
        .StaticFunction("IntLerp", &Tools::IntLerp)
        .StaticFunction("MakeDword", &Tools::MakeDword)
        .StaticFunction("LoWord", &Tools::LoWord)
        .StaticFunction("HiWord", &Tools::HiWord)
        .StaticFunction("MakeLong",
                        [](uint32_t high, uint32_t low) { return static_cast<int64_t>(Tools::MakeLong(high, low)); })
        .StaticFunction("HiInt", [](int64_t l) { return Tools::HiInt(static_cast<uint64_t>(l)); })
        .StaticFunction("LowInt", [](int64_t l) { return Tools::LowInt(static_cast<uint64_t>(l)); })
        .StaticFunction("BitNot", &Tools::BitNot)
        .StaticFunction("BitAnd", &Tools::BitAnd)
        .StaticFunction("BitOr", &Tools::BitOr)
        .StaticFunction("BitXor", &Tools::BitXor)
        .StaticFunction("BitLShift", &Tools::BitLShift)
        .StaticFunction("BitRShift", &Tools::BitRShift)
        .StaticFunction("GetNormalizedAngle", &Tools::GetNormalizedAngle)
        .StaticFunction("Probability", [](Chance c) {
            if (!c.whole) return Tools::Probability(static_cast<float>(c.value));
            // Clamped before narrowing, since uint8_t would wrap: 256 would become 0 and never
            // succeed, and -1 would become 255.
            return Tools::Probability(static_cast<uint8_t>(std::clamp<int64_t>(c.percent, 0, 100)));
        });
}

void BindToolsText(LuaEnv& env) {
    using Text = std::u16string;
    using OptText = std::optional<std::u16string>;
    // The lambdas take owning strings because the tools themselves take views; the strings last
    // for the whole call, and the tools return text of their own rather than views into them. A
    // separator left out becomes a comma.
    LuaStatics(env, kTools)
        .StaticFunction("HumanizeTimeString", &Tools::HumanizeTimeString)
        .StaticFunction("HumanizeNumber", &Tools::HumanizeNumber)
        .StaticFunction(
            "NumberFormatTo3",
            [](int64_t num, std::optional<Text> sp) { return Tools::NumberFormatTo3(num, sp.value_or(u",")); })
        .StaticFunction("ToTitleCase", [](const Text& word) { return Tools::ToTitleCase(word); })
        .StaticFunction("ToSentenceCase", [](const Text& str) { return Tools::ToSentenceCase(str); })
        .StaticFunction("Match", [](const Text& find, const Text& pattern) { return Tools::Match(find, pattern); })
        .StaticFunction("IsNumber", [](const OptText& str) { return Tools::IsNumber(str); })
        .StaticFunction("IsContains",
                        [](const OptText& numberStr, const Text& testValue, std::optional<ToolsChar> sp) {
                            // Only a single UTF-16 unit can separate fields, so the wrapper's unit
                            // is passed on instead of a string.
                            return Tools::IsContains(numberStr, testValue, sp ? sp->unit : u',');
                        })
        .StaticFunction("FormatToAssetUrl", [](const Text& filePath) { return Tools::FormatToAssetUrl(filePath); });
}

void BindDateTime(LuaEnv& env) {
    // Checks the text and passes the same view on without copying. Bad bytes raise a Lua type
    // error before any date code sees them.
    auto utf8 = [](std::string_view s) {
        if (!Utf::IsValidUtf8(s)) throw LuaTypeError("invalid UTF-8");
        return s;
    };
    // The three factories differ in their number of arguments: 3 for a date, 6 with the time and 7
    // with milliseconds. Building from raw ticks has a named function instead.
    LuaClass<DateTime>(env, "Vesk.DateTime")
        .Factory([](int y, int mo, int d) { return DateTime(y, mo, d); })
        .Factory([](int y, int mo, int d, int h, int mi, int s) { return DateTime(y, mo, d, h, mi, s); })
        .Factory([](int y, int mo, int d, int h, int mi, int s, int ms) { return DateTime(y, mo, d, h, mi, s, ms); })
        .StaticFunction("FromTicks", [](int64_t ticks) { return DateTime(ticks); })
        .StaticFunction("ParseExact",
                        [utf8](std::string_view text, std::string_view pattern) {
                            // Both the text and the pattern come from the script, so both are
                            // checked.
                            return DateTime::ParseExact(utf8(text), utf8(pattern));
                        })
        .StaticProperty("UtcNow", &DateTime::UtcNow)
        .StaticProperty("Epoch", &DateTime::Epoch)
        .Property("Ticks", &DateTime::Ticks)
        .Property("Year", &DateTime::Year)
        .Property("Month", &DateTime::Month)
        .Property("Day", &DateTime::Day)
        .Property("Hour", &DateTime::Hour)
        .Property("Minute", &DateTime::Minute)
        .Property("Second", &DateTime::Second)
        .Property("Millisecond", &DateTime::Millisecond)
        .Property("DayOfWeek", &DateTime::DayOfWeek)
        .Property("DayOfYear", &DateTime::DayOfYear)
        .Method("ToString",
                [utf8](DateTime& d, std::optional<std::string_view> pattern) {
                    // Only a pattern given by the script needs the check; without one the built-in
                    // default is used.
                    return d.ToString(pattern ? utf8(*pattern) : DateTime::kDefaultPattern);
                })
        .Method("AddMilliseconds", &DateTime::AddMilliseconds)
        .Method("AddSeconds", &DateTime::AddSeconds)
        .Method("AddMinutes", &DateTime::AddMinutes)
        .Method("AddHours", &DateTime::AddHours)
        .Method("AddDays", &DateTime::AddDays);
}

void BindToolsTime(LuaEnv& env) {
    // GetUtcMilliseconds and GetUtcSeconds each register two lambdas under one name: without an
    // argument they use the current time, with a date they use that date.
    LuaStatics(env, kTools)
        .StaticFunction("GetUtcDay", &Tools::GetUtcDay)
        .StaticFunction("GetDeltaDay", [](const DateTime& origin) { return Tools::GetDeltaDay(origin); })
        .StaticFunction("GetDeltaHours", [](const DateTime& origin) { return Tools::GetDeltaHours(origin); })
        .StaticFunction("GetDeltaMinutes", [](const DateTime& origin) { return Tools::GetDeltaMinutes(origin); })
        .StaticFunction("GetDateTimeByUtcMilliseconds",
                        [](int64_t utcTime, std::optional<int32_t> zone) {
                            // A missing zone counts as 0, which leaves the result in UTC.
                            return Tools::GetDateTimeByUtcMilliseconds(utcTime, zone.value_or(0));
                        })
        .StaticFunction("GetDateTimeByUtcSeconds",
                        [](double unixTimeStamp, std::optional<int32_t> zone) {
                            // The stamp is a double, so fractions of a second can be passed in;
                            // NaN and infinity raise an error in the tool.
                            return Tools::GetDateTimeByUtcSeconds(unixTimeStamp, zone.value_or(0));
                        })
        .StaticFunction(
            "GetUtcMilliseconds", [] { return Tools::GetUtcMilliseconds(); },
            [](const DateTime& date) { return Tools::GetUtcMilliseconds(date); })
        .StaticFunction(
            "GetUtcSeconds", [] { return Tools::GetUtcSeconds(); },
            [](const DateTime& date) { return Tools::GetUtcSeconds(date); });
}

void BindTools(LuaEnv& env) {
    // A new group of functions is added by writing its binder and naming it in this list.
    RegisterAll(env, {BindDateTime, BindToolsNumbers, BindToolsText, BindToolsTime, BindToolsHash, BindToolsFiles,
                      BindToolsNet, BindToolsTypes, BindToolsContainers, BindToolsScene});
}

}  // namespace Vesk
