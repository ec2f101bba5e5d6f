#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "framework/ResourcePublisher.h"

namespace Vesk::Dev {

// Publishes one resource package of generated incompressible bytes, for load tests of the
// update: `entries` stored entries ("0.bin", "1.bin", …) of `entrySize` bytes each (a multiple of
// 1 MiB, at most 1 GiB) under `platformDir`, with a version list of its own naming only it.
// Nothing is held in memory beyond a few megabytes, so a test can measure the update's own
// memory. Throws std::runtime_error when a file can not be written.
Framework::ResourcePublisher::Result PublishGeneratedPackage(const std::filesystem::path& platformDir,
                                                             const std::string& name, uint32_t entries,
                                                             uint32_t entrySize);

}  // namespace Vesk::Dev
