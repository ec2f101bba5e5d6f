/*
 * Checks the guards between JSON or decimal text and the values taken from it: how deep a document
 * may nest, and which numbers convert without loss. ParseJson refuses by throwing
 * json::parse_error, ParseJsonOrDiscarded by returning a discarded value, and the number
 * conversions by returning an empty optional. The integer cases parse a text once and hand the
 * same value to several conversions, which may judge it differently.
 */
#include <gtest/gtest.h>
#include <string>

#include "engine/JsonInput.h"

using namespace Vesk::Engine;
using nlohmann::json;

namespace {

std::string Nested(int levels, const std::string& inner = "1") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST(JsonInput, NestingIsLimitedWhileParsing) {
    EXPECT_NO_THROW(ParseJson(Nested(MaxNestingDepth)));
    // Brackets inside strings are text, not nesting.
    EXPECT_NO_THROW(ParseJson(Nested(MaxNestingDepth, "\"[[[{{{\\\"[[\"")));
    // The last document also lacks its closing brackets, so its message shows that the depth check
    // fires before the end of the text is reached.
    for (const std::string& deep :
         {Nested(MaxNestingDepth + 1), Nested(200000), "{\"a\":\n" + std::string(300, '[') + "]"}) {
        try {
            ParseJson(deep);
            ADD_FAILURE() << "accepted " << deep.size() << " bytes";
        } catch (const json::parse_error& e) {
            EXPECT_NE(std::string(e.what()).find("nesting too deep"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(ParseJsonOrDiscarded(deep).is_discarded());
    }
    // The position is where the first level too many opens.
    try {
        ParseJson("{\"a\":\n" + std::string(300, '['));
        ADD_FAILURE();
    } catch (const json::parse_error& e) {
        // The object is level 1, so 255 brackets reach level 256, the deepest allowed, and the
        // 256th opens level 257. The byte position adds the 6 characters of the first line,
        // newline included: 6 + 256 = 262.
        EXPECT_NE(std::string(e.what()).find("line 2, column 256"), std::string::npos) << e.what();
        EXPECT_EQ(e.byte, 6u + 256u);
    }
    EXPECT_THROW(ParseJson("{\"a\": oops}"), json::parse_error);
    EXPECT_TRUE(ParseJsonOrDiscarded("").is_discarded());
}

TEST(JsonInput, IntegersAreExactOrRefused) {
    // The bits column takes the signed and the unsigned 32-bit range together: -1 gives 0xffffffff
    // and 3735928559 passes, but 4294967297 and -2147483649 fit neither. A fraction or exponent is
    // fine as long as the value is whole, as in 7.0 and 1e3.
    struct Case {
        const char* json;
        std::optional<int32_t> i32;
        std::optional<uint32_t> bits;
        std::optional<int64_t> i64;
    } cases[] = {
        {"7", 7, 7u, 7},
        {"-1", -1, 0xffffffffu, -1},
        {"7.0", 7, 7u, 7},
        {"1e3", 1000, 1000u, 1000},
        {"2147483647", 2147483647, 2147483647u, 2147483647},
        {"-2147483648", INT32_MIN, 0x80000000u, INT32_MIN},
        {"2147483648", {}, 0x80000000u, 2147483648},
        {"3735928559", {}, 3735928559u, 3735928559},
        {"4294967297", {}, {}, 4294967297},
        {"-2147483649", {}, {}, -2147483649},
        {"18446744073709551615", {}, {}, {}},
        {"9223372036854775807", {}, {}, INT64_MAX},
        {"-9223372036854775808", {}, {}, INT64_MIN},
        {"9.3e18", {}, {}, {}},
        {"1.5", {}, {}, {}},
        {"-0.5", {}, {}, {}},
        {"1e30", {}, {}, {}},
        {"\"7\"", {}, {}, {}},
        {"true", {}, {}, {}},
        {"null", {}, {}, {}},
    };
    for (auto& c : cases) {
        auto v = ParseJson(c.json);
        EXPECT_EQ(ExactInteger<int32_t>(v), c.i32) << c.json;
        EXPECT_EQ(Exact32Bits(v), c.bits) << c.json;
        EXPECT_EQ(ExactInteger<int64_t>(v), c.i64) << c.json;
    }
    EXPECT_EQ(ExactInteger<uint8_t>(ParseJson("255")), uint8_t{255});
    EXPECT_EQ(ExactInteger<uint8_t>(ParseJson("256")), std::nullopt);
    EXPECT_EQ(ExactInteger<uint8_t>(ParseJson("-1")), std::nullopt);
}

TEST(JsonInput, DecimalTextIsWholeOrRefused) {
    EXPECT_EQ(ParseDecimal<int>("1011"), 1011);
    EXPECT_EQ(ParseDecimal<int>("-7"), -7);
    EXPECT_EQ(ParseDecimal<int>("007"), 7);
    EXPECT_EQ(ParseDecimal<int>("-2147483648"), INT32_MIN);
    EXPECT_EQ(ParseDecimal<int64_t>("-9223372036854775808"), INT64_MIN);
    // 2147483648 is one past the largest int, and is refused rather than clamped or wrapped.
    for (const char* bad : {"", "-", "+5", " 5", "5 ", "12abc", "1.0", "2147483648", "99999999999999999999999"})
        EXPECT_EQ(ParseDecimal<int>(bad), std::nullopt) << bad;
}

}  // namespace
