// LuaComponent::DecodeLuaBytes on arbitrary bytes: never crashes, never reads past the blob, and
// either accepts the blob or stops with LuaBytesError. It must agree with the lenient reading of
// the pack tool's reader on what a blob holds.
#include <cstdint>
#include <cstdlib>

#include "lua/LuaComponent.h"
#include "lua/ScriptPack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Vesk::LuaComponent component;
    std::vector<uint8_t> blob(data, data + size);
    bool ok = true;
    try {
        component.DecodeLuaBytes(blob);
    } catch (const Vesk::LuaBytesError&) {
        ok = false;
    }
    if (component.LuaBytes != blob) std::abort();
    size_t held = 0;
    for (auto& [name, bytes] : component.LuaBytesTable) held += name.size() + bytes.size();
    if (held > size) std::abort();

    bool refOk = true;
    std::vector<Vesk::ScriptPack::Entry> ref;
    try {
        ref = Vesk::ScriptPack::Decode(blob, {.strict = false});
    } catch (const Vesk::ScriptPackError&) {
        refOk = false;
    }
    if (ok != refOk) std::abort();
    if (ok) {
        if (ref.size() != component.LuaBytesTable.size()) std::abort();
        for (auto& e : ref) {
            auto it = component.LuaBytesTable.find(e.name);
            if (it == component.LuaBytesTable.end() || it->second != e.data) std::abort();
        }
    }
    return 0;
}
