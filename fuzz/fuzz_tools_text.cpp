// Arbitrary bytes through the tools' parsing text members: the UTF-8 edge, splitting, the
// dictionary form, number, enum and date-time parsing, casing and path clean-up. Each must
// refuse what it cannot read with an exception and keep its invariants on what it accepts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "framework/Log.h"
#include "util/Tools.h"

using namespace Vesk;

namespace {
enum class Colour { Red = 1, Blue = 5 };
}  // namespace

template <>
struct Vesk::EnumNames<Colour> {
    static constexpr std::pair<std::string_view, Colour> values[] = {{"Red", Colour::Red}, {"Blue", Colour::Blue}};
};

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

void Text(std::u16string_view s) {
    for (const auto& piece : Tools::Split<std::u16string>(s, u"|,")) {
        Check(!piece.empty());
        Check(ToolsDetail::Trim(piece).size() == piece.size());
    }
    for (auto* f : {+[](std::u16string_view p) { (void)Tools::Split<int64_t>(p); },
                    +[](std::u16string_view p) { (void)Tools::Split<double>(p); },
                    +[](std::u16string_view p) { (void)Tools::SplitToDict<std::u16string, int32_t>(p); },
                    +[](std::u16string_view p) { (void)Tools::SplitToDict<double, std::u16string>(p, u';', u'='); }}) {
        try {
            f(s);
        } catch (const std::invalid_argument&) {
        }
    }
    const auto dict = Tools::SplitToDict<std::u16string, std::u16string>(s);
    Check(Tools::DictToSplitStr(dict).size() >= dict.size() * 2);

    if (auto n = ToolsDetail::ParseInt64(s)) Check(ToolsDetail::ParseInt64(ToolsDetail::ToText(*n)) == n);
    Tools::ToEnum<Colour>(u"Red");
    try {
        Tools::ToEnum<Colour>(s);
    } catch (const std::invalid_argument&) {
    }
    Check(Tools::ToTitleCase(s).size() == s.size());
    Check(Tools::ToSentenceCase(s).size() >= s.size());
    Check(Tools::FormatToAssetUrl(s).size() <= s.size());
    (void)Tools::IsNumber(s);
    (void)Tools::IsContains(s, u"1");
    (void)Tools::StrBytesToArray<uint32_t>(s, 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (Framework::Log::SetMinLevel(Framework::LogLevel::Fatal), true);
    (void)quiet;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The UTF-8 edge: what it accepts comes back byte for byte.
    std::u16string text;
    try {
        text = Utf::ToUtf16(bytes);
        Check(Utf::IsValidUtf8(bytes));
        Check(Utf::ToUtf8(text) == bytes);
    } catch (const Utf::Utf8Error& e) {
        Check(!Utf::IsValidUtf8(bytes));
        Check(e.offset < size);
        text.resize(size / 2);  // raw code units, lone surrogates and all
        std::memcpy(text.data(), data, text.size() * 2);
    }
    Text(text);

    // Date-time patterns and texts: the first line is the pattern, the rest the text.
    const size_t cut = bytes.find('\n');
    const std::string_view pattern = bytes.substr(0, cut), rest = cut == bytes.npos ? "" : bytes.substr(cut + 1);
    try {
        const DateTime parsed = DateTime::ParseExact(rest, pattern);
        Check(parsed.Ticks() >= 0 && parsed.Ticks() <= DateTime::MaxTicks);
    } catch (const std::invalid_argument&) {
    }
    try {
        (void)DateTime(2024, 2, 29, 13, 4, 5, 6).ToString(pattern);
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
