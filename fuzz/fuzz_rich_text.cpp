// Arbitrary bytes as rich-text markup with links (labels show texts from players and servers):
// parsing never fails, links do not overlap and each one's range lies in the shown text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/RenderText.h"

using namespace Vesk::Engine;

namespace {
void Check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view markup(reinterpret_cast<const char*>(data), size);
    std::vector<RichTextLink> links;
    const auto runs = ParseRichText(markup, Color::White(), 14, true, &links);
    std::string shown;
    for (auto& r : runs) {
        Check(r.link >= -1 && r.link < static_cast<int>(links.size()));
        shown += r.text;
    }
    Check(shown.size() <= markup.size());
    // Ranges count code points; in ASCII text they are byte offsets and can be spelt out.
    const bool ascii = std::all_of(shown.begin(), shown.end(), [](char c) { return (c & 0x80) == 0; });
    int end = 0;
    for (auto& l : links) {
        Check(l.firstCharacter >= end && l.characterCount >= 0);
        end = l.firstCharacter + l.characterCount;
        Check(static_cast<size_t>(end) <= shown.size() && l.text.size() <= shown.size());
        if (ascii) Check(shown.compare(static_cast<size_t>(l.firstCharacter), l.text.size(), l.text) == 0);
    }
    return 0;
}
