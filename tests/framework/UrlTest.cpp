/*
 * Checks percent-escaping and the form encoding built on it, mostly by comparing exact strings and
 * then decoding them again. Escape and Unescape work on single strings, while EncodeForm and
 * DecodeForm apply the same escaping to the names and values of an ordered list of fields.
 */
#include <gtest/gtest.h>

#include "framework/Url.h"

namespace Vesk::Framework {
namespace {

using Utility::Url;

TEST(UrlEscape, EscapesEverythingButUnreservedAsUpperCaseUtf8Bytes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b", "a%20b"},
        {"a+b&c=d", "a%2Bb%26c%3Dd"},
        {"100%", "100%25"},
        {"/?#[]@!$'()*,;:", "%2F%3F%23%5B%5D%40%21%24%27%28%29%2A%2C%3B%3A"},
        {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},              // été
        {"\xE6\xB8\xB8\xE6\x88\x8F", "%E6%B8%B8%E6%88%8F"},  // 游戏
        {std::string("a\0b", 3), "a%00b"},
        {"\r\n", "%0D%0A"},
    };
    // Each row is tried in both directions, so a row belongs here only if its escaped form leads
    // back to the same bytes.
    for (auto& c : cases) {
        EXPECT_EQ(Url::Escape(c.in), c.out) << c.in;
        EXPECT_EQ(Url::Unescape(c.out), c.in) << c.out;
    }
}

TEST(UrlEscape, UnescapeLeavesMalformedSequencesAlone) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"%zz", "%zz"}, {"%4", "%4"}, {"%", "%"}, {"a%2", "a%2"}, {"%2f%2F", "//"}, {"a+b", "a+b"}, {"%%41", "%A"},
    };
    // In "%%41" the first percent sign has no two hex digits after it and stays, then "%41"
    // becomes "A", giving "%A". A plus sign is left alone here, unlike in DecodeForm.
    for (auto& c : cases) EXPECT_EQ(Url::Unescape(c.in), c.out) << c.in;
}

TEST(UrlForm, KeepsFieldOrderAndEscapesNamesAndValues) {
    WebForm form;
    form.AddField("Zeta", "last letter");
    form.AddField("Alpha", "");
    form.AddField("a&b", "x=y");
    form.AddField("Zeta", "again");
    form.AddField("Count", 12);
    EXPECT_EQ(Url::EncodeForm(form), "Zeta=last%20letter&Alpha=&a%26b=x%3Dy&Zeta=again&Count=12");
    auto back = Url::DecodeForm(Url::EncodeForm(form));
    // Comparing by position keeps both "Zeta" fields apart, which a lookup by name would not.
    ASSERT_EQ(back.size(), form.Count());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], form.Fields()[i]);
}

TEST(UrlForm, ValueEscapedBeforeEncodingIsEscapedTwice) {
    // A device name is escaped by the caller, then the form's own encoding applies on top.
    std::string name = "My Phone \xC3\xA9";
    WebForm form;
    form.AddField("DeviceName", Url::Escape(name));
    EXPECT_EQ(Url::EncodeForm(form), "DeviceName=My%2520Phone%2520%25C3%25A9");
    auto back = Url::DecodeForm(Url::EncodeForm(form));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(Url::Unescape(back[0].second), name);
}

TEST(UrlForm, DecodeAcceptsPlusForSpaceAndSkipsEmptyParts) {
    auto f = Url::DecodeForm("a=1+2&&b&c=%41");
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0], (std::pair<std::string, std::string>{"a", "1 2"}));
    EXPECT_EQ(f[1], (std::pair<std::string, std::string>{"b", ""}));
    EXPECT_EQ(f[2], (std::pair<std::string, std::string>{"c", "A"}));
    EXPECT_TRUE(Url::DecodeForm("").empty());
}

}  // namespace
}  // namespace Vesk::Framework
