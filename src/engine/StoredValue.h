#pragma once
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

namespace Vesk::Engine {

// Numbers of the JSON-backed stores, read back exactly as they were written: an integer only in
// int's range, a float only when finite and in float's range. Anything else is not a stored value
// (a hand-edited or damaged file), never a wrapped or undefined conversion.
inline std::optional<int> StoredInt(const nlohmann::json& v) {
    if (v.is_number_unsigned())
        return v.get<uint64_t>() <= uint64_t{std::numeric_limits<int>::max()} ? std::optional(v.get<int>())
                                                                              : std::nullopt;
    if (!v.is_number_integer()) return std::nullopt;
    auto i = v.get<int64_t>();
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(i);
}

inline std::optional<float> StoredFloat(const nlohmann::json& v) {
    if (!v.is_number_float()) return std::nullopt;
    double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) return std::nullopt;
    return static_cast<float>(d);
}

}  // namespace Vesk::Engine
