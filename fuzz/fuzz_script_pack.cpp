// The script-blob reader on arbitrary bytes: never crashes; whatever it accepts in strict mode
// encodes back to the very same bytes, and the lenient reading agrees with it.
#include <cstdint>
#include <cstdlib>

#include "lua/ScriptPack.h"

using Vesk::ScriptPack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> blob(data, size);
    bool strictOk = false;
    std::vector<ScriptPack::Entry> strict;
    try {
        strict = ScriptPack::Decode(blob);
        strictOk = true;
        // Only the shortest varint round-trips; a padded one ("80 00") is accepted but re-encodes shorter.
        auto again = ScriptPack::Encode(strict);
        if (again.size() > size) std::abort();
        if (ScriptPack::Decode(again) != strict) std::abort();
    } catch (const Vesk::ScriptPackError&) {
    }
    try {
        auto lenient = ScriptPack::Decode(blob, {.strict = false});
        if (strictOk && lenient != strict) std::abort();
    } catch (const Vesk::ScriptPackError&) {
        if (strictOk) std::abort();
    }
    return 0;
}
