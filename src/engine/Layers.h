#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace Vesk::Engine {

// The 32 named layers of the project. Built in: 0 "Default", 1 "TransparentFX",
// 2 "Ignore Raycast", 4 "Water", 5 "UI", 8 "Hide" (objects parked out of sight). A product may
// name the free slots.
class Layers {
public:
    static constexpr int Count = 32;
    static constexpr int Default = 0;
    static constexpr int UI = 5;
    static constexpr int Hide = 8;
    // -1 for an unknown name.
    static int NameToLayer(std::string_view name);
    // "" for an unnamed or out-of-range index.
    static std::string LayerToName(int layer);
    // Names a slot; false for an out-of-range index or a name used by another slot.
    static bool SetLayerName(int layer, std::string name);
    // Back to the built-in names.
    static void Reset();
};

// A bit set of layers.
struct LayerMask {
    unsigned value = 0;
    bool Contains(int layer) const { return layer >= 0 && layer < Layers::Count && (value >> layer & 1u); }
    // Mask of the named layers; unknown names are skipped.
    static unsigned GetMask(std::initializer_list<std::string_view> names);
};

}  // namespace Vesk::Engine
