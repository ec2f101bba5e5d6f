/*
 * Pins down the text, enum, byte and container helpers of Tools, mostly through tables of inputs
 * with the exact output expected. Most tests loop over such a table and attach the input to a
 * failure, so a new edge case is usually one more row. The helpers work on UTF-16 text, and S
 * turns results into UTF-8 where the expected text is a plain literal. Two tests also put a log
 * capture in place before the calls they count, because the warning is part of the behaviour
 * checked. The last test covers the UTF-8 conversion that S itself relies on.
 */
#include <climits>
#include <gtest/gtest.h>
#include <set>

#include "framework/CaptureLogSink.h"
#include "util/Tools.h"

namespace Vesk {

enum class Fruit { Apple = 1, Pear = 5 };
// Gives ToEnum and Split the names they accept for Fruit. The values have a gap between 1 and 5,
// so a number such as 7 can be tested as undeclared.
template <>
struct EnumNames<Fruit> {
    static constexpr std::pair<std::string_view, Fruit> values[] = {{"Apple", Fruit::Apple}, {"Pear", Fruit::Pear}};
};

namespace {

using Framework::LogLevel;
using U = std::u16string;

std::string S(const std::u16string& s) { return Utf::ToUtf8(s); }

// Units that come to zero are left out, which is why 3600 has no minutes and 0 gives an empty
// string. Each unit carries the sign itself: -90 is -1 minute and -30 seconds. For example 90061 =
// 86400 + 3600 + 60 + 1. INT_MIN has no positive counterpart in 32 bits, so its row fails if the
// code negates first and formats afterwards.
TEST(ToolsTextTest, HumanizeTimeStringInChineseUnits) {
    const std::pair<int32_t, const char*> cases[] = {
        {90061, "1天1小时1分钟1秒"},
        {3600, "1小时"},
        {59, "59秒"},
        {0, ""},
        {-90, "-1分钟-30秒"},
        {86400, "1天"},
        {3601, "1小时1秒"},
        {-86401, "-1天-1秒"},
        {INT_MAX, "24855天3小时14分钟7秒"},
        {INT_MIN, "-24855天-3小时-14分钟-8秒"},
    };
    for (auto& [seconds, text] : cases) EXPECT_EQ(S(Tools::HumanizeTimeString(seconds)), text) << seconds;
}

// A unit starts just above its threshold, not on it: 10000 stays plain and 10001 becomes 1万, and
// the same holds at 1000000, 10000000 and 100000000. The division drops the remainder, so
// 123456789 is 1亿. Negative numbers come back as plain digits whatever their size.
TEST(ToolsTextTest, HumanizeNumberWithChineseUnits) {
    const std::pair<int32_t, const char*> cases[] = {
        {10000, "10000"},
        {10001, "1万"},
        {1000000, "100万"},
        {1000001, "1百万"},
        {10000000, "10百万"},
        {10000001, "1千万"},
        {100000000, "10千万"},
        {100000001, "1亿"},
        {123456789, "1亿"},
        {-50000, "-50000"},
        {0, "0"},
        {INT_MAX, "21亿"},
        {INT_MIN, "-2147483648"},
    };
    for (auto& [n, text] : cases) EXPECT_EQ(S(Tools::HumanizeNumber(n)), text) << n;
}

// Zero gives an empty string, not "0", so callers that show a zero must handle it themselves. The
// sign is not counted as a digit when grouping, and INT64_MIN must keep its full magnitude
// although it cannot be negated in 64 bits.
TEST(ToolsTextTest, NumberFormatTo3GroupsDigits) {
    const std::tuple<int64_t, const char16_t*, const char*> cases[] = {
        {999, u",", "999"},
        {1000, u",", "1,000"},
        {-1234567, u",", "-1,234,567"},
        {0, u",", ""},
        {100, u",", "100"},
        {-1, u",", "-1"},
        {1000000, u",", "1,000,000"},
        {INT64_MIN, u",", "-9,223,372,036,854,775,808"},
        {INT64_MAX, u",", "9,223,372,036,854,775,807"},
        {1234567, u" ", "1 234 567"},
        {1234567, u"", "1234567"},
    };
    for (auto& [n, sp, text] : cases) EXPECT_EQ(S(Tools::NumberFormatTo3(n, sp)), text) << n;
}

TEST(ToolsTextTest, CasingWorksOnCodeUnits) {
    struct Case {
        // A plain function pointer, so one table can drive both casing functions.
        std::u16string (*member)(std::u16string_view);
        const char16_t* in;
        const char16_t* out;
    };
    const auto title = &Tools::ToTitleCase;
    // The expected results fit two steps: lower the first letter, then put an underscore between
    // an ASCII lower-case letter and the capital after it, lowering that capital. "ABC" becomes
    // "aBC" and then "a_bC", where C stays because a capital stood before it. In "playerHPValue"
    // just the r and H form a pair.
    const auto sentence = &Tools::ToSentenceCase;
    const Case cases[] = {
        {title, u"", u""},
        {title, u"x", u"X"},
        {title, u"hELLO", u"Hello"},
        {title, u"élan", u"Élan"},
        {title, u"ÀBC", u"Àbc"},
        // A leading surrogate pair is two code units: the first alone has no upper case.
        {title, u"\U00010428X", u"\U00010428x"},
        // Later pairs are lower-cased as the characters they form.
        {title, u"A\U00010400", u"A\U00010428"},
        {sentence, u"HelloWorld", u"hello_world"},
        {sentence, u"playerHPValue", u"player_hPValue"},
        {sentence, u"", u""},
        {sentence, u"A", u"a"},
        {sentence, u"aB", u"a_b"},
        {sentence, u"ABC", u"a_bC"},
        {sentence, u"already_snake", u"already_snake"},
        {sentence, u"éA", u"éA"},  // only ASCII letters pair up
    };
    for (auto& c : cases) EXPECT_EQ(c.member(c.in), c.out) << S(c.in);
}

TEST(ToolsTextTest, MatchReturnsGroupsUntilTheFirstEmptyOne) {
    using Groups = std::vector<std::optional<U>>;
    // Two kinds of nothing are kept apart. A pattern without groups yields nullopt for the whole
    // result, while a pattern with groups that does not match yields one nullopt per group. Once a
    // group is missing or empty, the later ones are nullopt too: "(a)(x)?(c)" on "ac" reports a
    // but not c, although c matched.
    const std::tuple<const char16_t*, const char16_t*, std::optional<Groups>> cases[] = {
        {u"abc", u"(x)?(b)", Groups{std::nullopt, std::nullopt}},
        {u"abc", u"(x?)(b)", Groups{std::nullopt, std::nullopt}},
        {u"key=value", u"(\\w+)=(\\w+)", Groups{U(u"key"), U(u"value")}},
        {u"ac", u"(a)(x)?(c)", Groups{U(u"a"), std::nullopt, std::nullopt}},
        {u"abc", u"abc", std::nullopt},
        {u"abc", u"(z)", Groups{std::nullopt}},
        {u"\U00010400x", u"(.)x", Groups{U(u"\U00010400")}},
        {u"价格：12元", u"(\\d+)元", Groups{U(u"12")}},
    };
    for (auto& [find, pattern, groups] : cases) EXPECT_EQ(Tools::Match(find, pattern), groups) << S(pattern);
    // A malformed pattern throws, so it cannot be mistaken for a failed match.
    EXPECT_THROW(Tools::Match(u"a", u"("), std::invalid_argument);
}

TEST(ToolsTextTest, IsNumberAndIsContains) {
    Framework::ScopedLogCapture log;
    // Digits of other scripts count, including one outside the basic plane that takes two code
    // units, and one trailing newline is tolerated. Signs, spaces and decimal points are not.
    const std::pair<std::optional<std::u16string_view>, bool> numbers[] = {
        {u"123", true}, {u"12a", false}, {u"١٢٣", true},  {u"12\n", true},
        {u"-1", false}, {u" 1", false},  {u"1.5", false}, {u"\U0001D7D9", true},
    };
    for (auto& [s, number] : numbers) EXPECT_EQ(Tools::IsNumber(s), number) << S(U(*s));
    // Non-empty text that is merely not a number must not log the empty-value warning; null and
    // empty text each log it once, which gives the 2 below.
    EXPECT_EQ(log->Count("传入的值为空！请检查"), 0u);
    EXPECT_FALSE(Tools::IsNumber(std::nullopt));
    EXPECT_FALSE(Tools::IsNumber(u""));
    EXPECT_EQ(log->Count("传入的值为空！请检查"), 2u);
    EXPECT_TRUE(log->Contains(LogLevel::Warning, "传入的值为空！请检查"));

    // The text is compared piece by piece without trimming, so "1" is not found in "12" and "2" is
    // not found in "1, 2". An empty value matches an empty piece, as in "a,,b", but empty or null
    // text contains nothing, not even the empty value.
    const std::tuple<std::optional<std::u16string_view>, const char16_t*, char16_t, bool> contains[] = {
        {u"1,2,3", u"2", u',', true},      {u"1,2,3", u" 2", u',', false}, {u"1, 2", u"2", u',', false},
        {std::nullopt, u"1", u',', false}, {u"", u"", u',', false},        {u"a|b", u"b", u'|', true},
        {u"12", u"1", u',', false},        {u"a,,b", u"", u',', true},     {u"x", u"x", u',', true},
    };
    for (auto& [str, value, sp, found] : contains) EXPECT_EQ(Tools::IsContains(str, value, sp), found) << S(value);
}

// The results fit trimming, turning backslashes into slashes and then halving slash pairs in one
// pass from left to right. "a///b" has one pair and a spare slash, giving "a//b"; "a////b" has two
// pairs and gives the same. The output can therefore still hold a double slash.
TEST(ToolsTextTest, FormatToAssetUrl) {
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u" a\\b//c ", u"a/b/c"},   {u"a///b", u"a//b"},    {u"a////b", u"a//b"},
        {u"\\\\srv\\x", u"/srv/x"}, {u"  ", u""},           {u"Assets/UI/a.png", u"Assets/UI/a.png"},
        {u"\u3000a/b\t", u"a/b"},   {u"a\\\\\\b", u"a//b"},
    };
    for (auto& [in, out] : cases) EXPECT_EQ(Tools::FormatToAssetUrl(in), out) << S(in);
}

TEST(ToolsTextTest, SplitConvertsTrimmedPieces) {
    EXPECT_EQ(Tools::Split<int>(u"1| 2||3 "), (std::vector<int>{1, 2, 3}));
    // The separator argument is a set of characters, each splitting on its own; the empty piece
    // between the two semicolons is dropped.
    EXPECT_EQ(Tools::Split<U>(u"a, b;;c", u",;"), (std::vector<U>{u"a", u"b", u"c"}));
    EXPECT_EQ(Tools::Split<U>(u"甲，乙", u"，"), (std::vector<U>{u"甲", u"乙"}));
    EXPECT_EQ(Tools::Split<double>(u"1.5|2e3|-0.25"), (std::vector<double>{1.5, 2000, -0.25}));
    EXPECT_EQ(Tools::Split<int64_t>(u"-9223372036854775808"), (std::vector<int64_t>{INT64_MIN}));
    EXPECT_EQ(Tools::Split<Fruit>(u"Pear|1"), (std::vector<Fruit>{Fruit::Pear, Fruit::Apple}));
    EXPECT_TRUE(Tools::Split<int>(std::nullopt).empty());
    EXPECT_TRUE(Tools::Split<int>(u"").empty());
    EXPECT_TRUE(Tools::Split<int>(u" | |").empty());
    // One bad piece refuses the whole text, as in "x|1". 2147483648 is one past INT_MAX and must
    // throw instead of wrapping.
    for (const char16_t* bad : {u"x|1", u"1.5", u"2147483648", u"1 2", u"+-1", u"0x10"})
        EXPECT_THROW(Tools::Split<int>(bad), std::invalid_argument) << S(bad);
    EXPECT_THROW(Tools::Split<Fruit>(u"apple"), std::invalid_argument);
}

TEST(ToolsTextTest, SplitToDictAndBack) {
    using Dict = std::map<U, int>;
    // When a key repeats, the later entry wins.
    EXPECT_EQ((Tools::SplitToDict<U, int>(u"a:1|b:2|a:3")), (Dict{{u"a", 3}, {u"b", 2}}));
    // Entries without exactly two parts get the empty value; parts are not trimmed again.
    EXPECT_EQ((Tools::SplitToDict<U, int>(u"k|v:1:2| c:5 |d :4")), (Dict{{u"k", 0}, {u"v", 0}, {u"c", 5}, {u"d ", 4}}));
    EXPECT_EQ((Tools::SplitToDict<int, U>(u"1=x;2=y", u';', u'=')), (std::map<int, U>{{1, u"x"}, {2, u"y"}}));
    EXPECT_TRUE((Tools::SplitToDict<U, int>(std::nullopt).empty()));
    EXPECT_THROW((Tools::SplitToDict<U, int>(u"a:x")), std::invalid_argument);

    // The text ends with a separator. Reading it back still works because Split drops the empty
    // last piece.
    EXPECT_EQ(Tools::DictToSplitStr(Dict{{u"a", 1}, {u"b", 2}}), u"a:1|b:2|");
    EXPECT_EQ(Tools::DictToSplitStr(Dict{}), u"");
    EXPECT_EQ(Tools::DictToSplitStr(std::map<int, bool>{{1, true}}, u';', u'='), u"1=True;");
    const Dict back = Tools::SplitToDict<U, int>(Tools::DictToSplitStr(Dict{{u"x", -7}, {u"名", 9}}));
    EXPECT_EQ(back, (Dict{{u"x", -7}, {u"名", 9}}));
}

// The second argument counts elements, not bytes. Four uint16_t need 8 bytes but "abc" has 6, so
// the last element is zero; surplus text bytes are ignored, as with "abcd" and 3.
TEST(ToolsTextTest, StrBytesToArrayReadsUtf16LittleEndian) {
    EXPECT_EQ(Tools::StrBytesToArray<uint8_t>(u"abc", 6), (std::vector<uint8_t>{0x61, 0, 0x62, 0, 0x63, 0}));
    EXPECT_EQ(Tools::StrBytesToArray<uint16_t>(u"abc", 4), (std::vector<uint16_t>{0x61, 0x62, 0x63, 0}));
    EXPECT_EQ(Tools::StrBytesToArray<int32_t>(u"abc", 2), (std::vector<int32_t>{0x00620061, 0x63}));
    EXPECT_EQ(Tools::StrBytesToArray<uint8_t>(u"abcd", 3), (std::vector<uint8_t>{0x61, 0, 0x62}));
    EXPECT_EQ(Tools::StrBytesToArray<int16_t>(u"\uFFFF\u8000", 2), (std::vector<int16_t>{-1, INT16_MIN}));
    // U+10400 is the surrogate pair D801 DC00, stored as the bytes 01 D8 00 DC. Read as one
    // little-endian number that is 0xDC00D801, with the upper four bytes zero.
    EXPECT_EQ(Tools::StrBytesToArray<uint64_t>(u"\U00010400", 1), (std::vector<uint64_t>{0xDC00D801ull}));
    EXPECT_EQ(Tools::StrBytesToArray<int64_t>(u"", 2), (std::vector<int64_t>{0, 0}));
    EXPECT_THROW(Tools::StrBytesToArray<int32_t>(u"a", -1), std::invalid_argument);

    Framework::ScopedLogCapture log;
    // An unsupported element type gives zeros rather than an exception and logs once per element,
    // hence three messages for three floats.
    EXPECT_EQ(Tools::StrBytesToArray<float>(u"abcd", 3), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(log->Count("Unsupport Type float in StrBytesToArray(), You can custom this."), 3u);
}

// The fields need padding before the double on common platforms, so the byte image is longer than
// the fields together. The defaulted comparison looks at members and ignores padding.
struct Record {
    int32_t id;
    float speed;
    uint8_t flags[3];
    double weight;
    friend bool operator==(const Record&, const Record&) = default;
};

TEST(ToolsTextTest, RecordsRoundTripThroughTheirBytes) {
    const Record r{42, 1.5f, {1, 2, 3}, -2.25};
    const auto bytes = Tools::StructToBytes(r);
    EXPECT_EQ(bytes.size(), sizeof(Record));
    EXPECT_EQ(Tools::BytesToStruct<Record>(bytes), r);
    // Five leading bytes leave the record at an offset that does not suit its alignment, so it has
    // to be copied out rather than read in place.
    std::vector<uint8_t> shifted(5, 0xEE);
    shifted.insert(shifted.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(Tools::BytesToStruct<Record>(shifted, 5), r);
    // From offset 6 the record is one byte short. With SIZE_MAX, adding the record size would wrap
    // to a small number, so the bounds test must not rely on that sum.
    EXPECT_THROW(Tools::BytesToStruct<Record>(shifted, 6), std::out_of_range);
    EXPECT_THROW(Tools::BytesToStruct<Record>(shifted, SIZE_MAX), std::out_of_range);
    EXPECT_EQ(Tools::StructToBytes(int32_t{0x01020304}), (std::vector<uint8_t>{4, 3, 2, 1}));
}

TEST(ToolsTextTest, EnumsAndContainers) {
    EXPECT_EQ(Tools::ToEnum<Fruit>(u"Apple"), Fruit::Apple);
    EXPECT_EQ(Tools::ToEnum<Fruit>(u"5"), Fruit::Pear);
    // Spaces are trimmed around a number but not around a name: "Apple " is refused below. Names
    // are case-sensitive, and a number must belong to a declared value.
    EXPECT_EQ(Tools::ToEnum<Fruit>(u" 5 "), Fruit::Pear);
    for (const char16_t* bad : {u"apple", u"7", u"", u"Apple "})
        EXPECT_THROW(Tools::ToEnum<Fruit>(bad), std::invalid_argument) << S(bad);

    const std::vector<int> a{1, 2, 3}, b{1, 2, 3}, c{1, 2}, d{1, 2, 4};
    EXPECT_TRUE(Tools::ArraysEqual(&a, &a));
    EXPECT_TRUE(Tools::ArraysEqual(&a, &b));
    EXPECT_TRUE(Tools::ArraysEqual<int>(nullptr, nullptr));
    // The cast gives the null pointer a vector type, from which the element type can be deduced.
    // One null pointer never equals a vector, while two nulls are equal.
    EXPECT_FALSE(Tools::ArraysEqual(&a, static_cast<const std::vector<int>*>(nullptr)));
    EXPECT_FALSE(Tools::ArraysEqual(&a, &c));
    EXPECT_FALSE(Tools::ArraysEqual(&a, &d));

    EXPECT_EQ(Tools::GetRandomItemFromList(std::vector<U>{}), U());
    EXPECT_EQ(Tools::GetRandomItemFromList(std::vector<int>{7}), 7);
    std::set<int> seen;
    // With even draws, the chance that 300 of them miss one of three items is below 10^-50, so a
    // failure here points to the choice and not to luck.
    for (int i = 0; i < 300; ++i) seen.insert(Tools::GetRandomItemFromList(a));
    EXPECT_EQ(seen, (std::set<int>{1, 2, 3}));
}

TEST(ToolsTextTest, Utf8EdgeRefusesIllFormedInput) {
    // The number is the one-based position where the bad sequence starts, while Utf8Error::offset
    // counts from zero. For "ab\xc3" the cut-off sequence starts at offset 2, hence 3. The row
    // starting with f4 90 would encode U+110000, one past the last code point.
    const std::pair<std::string_view, size_t> bad[] = {
        {"\xff", 1},
        {"ab\xc3", 3},
        {"\xc0\xaf", 1},      // overlong
        {"\xed\xa0\x80", 1},  // an encoded surrogate
        {"\xf4\x90\x80\x80", 1},
        {"ok\x80", 3},
    };
    for (auto& [s, at] : bad) {
        try {
            Utf::ToUtf16(s);
            ADD_FAILURE() << "accepted " << s;
        } catch (const Utf::Utf8Error& e) {
            EXPECT_EQ(e.offset + 1, at) << e.what();
        }
    }
    const char* good[] = {"", "ascii", "中文", "\xf0\x90\x90\x80", "é\U0010FFFF"};
    for (const char* s : good) EXPECT_EQ(Utf::ToUtf8(Utf::ToUtf16(s)), s);
    EXPECT_EQ(Utf::ToUtf16("\xf0\x90\x90\x80").size(), 2u);
    // The other direction does not throw: a lone surrogate becomes U+FFFD, whose UTF-8 form is EF
    // BF BD.
    EXPECT_EQ(Utf::ToUtf8(std::u16string(1, u'\xD800')), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace Vesk
