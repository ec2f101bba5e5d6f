#pragma once
#include <cstdint>

namespace Vesk {

// Quality levels stored under Constant::Setting::QualityLevel; Lua reads and writes them.
enum class QualityLevelType : uint8_t { Fastest = 0, Fast = 1, Simple = 2, Good = 3, Beautiful = 4, Fantastic = 5 };

}  // namespace Vesk
