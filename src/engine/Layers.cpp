/*
 * Keeps one process-wide table of 32 layer names and translates between names, indices and bit
 * masks. The table is filled with the built-in names on first use; an empty string marks an
 * unnamed slot. Lookups scan the table from slot 0, and SetLayerName keeps non-empty names unique
 * so that a name leads to one layer.
 */
#include "engine/Layers.h"

#include <array>

namespace Vesk::Engine {
namespace {
std::array<std::string, Layers::Count>& Table() {
    static std::array<std::string, Layers::Count> s_Names = [] {
        std::array<std::string, Layers::Count> t;
        t[0] = "Default";
        t[1] = "TransparentFX";
        t[2] = "Ignore Raycast";
        t[4] = "Water";
        t[5] = "UI";
        t[8] = "Hide";
        return t;
    }();
    return s_Names;
}
}  // namespace

int Layers::NameToLayer(std::string_view name) {
    // Without this, an empty name would match the first unnamed slot.
    if (name.empty()) return -1;
    auto& t = Table();
    for (int i = 0; i < Count; ++i)
        if (t[static_cast<size_t>(i)] == name) return i;
    return -1;
}

std::string Layers::LayerToName(int layer) {
    if (layer < 0 || layer >= Count) return "";
    return Table()[static_cast<size_t>(layer)];
}

bool Layers::SetLayerName(int layer, std::string name) {
    if (layer < 0 || layer >= Count) return false;
    // An empty name is never found, so it passes the check and can clear several slots.
    int existing = NameToLayer(name);
    if (existing >= 0 && existing != layer) return false;
    Table()[static_cast<size_t>(layer)] = std::move(name);
    return true;
}

void Layers::Reset() {
    auto& t = Table();
    for (auto& n : t) n.clear();
    t[0] = "Default";
    t[1] = "TransparentFX";
    t[2] = "Ignore Raycast";
    t[4] = "Water";
    t[5] = "UI";
    t[8] = "Hide";
}

unsigned LayerMask::GetMask(std::initializer_list<std::string_view> names) {
    unsigned m = 0;
    // "Water" and "UI" give 1 << 4 | 1 << 5 = 48.
    for (auto n : names)
        if (int l = Layers::NameToLayer(n); l >= 0) m |= 1u << l;
    return m;
}

}  // namespace Vesk::Engine
