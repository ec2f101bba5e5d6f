// Resource packages come from shipped and downloaded data: any bytes must give a package or a
// ResourcePackageError, and every entry a read or a ResourcePackageError.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/ResourcePackage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto p = Vesk::Framework::ResourcePackage::FromBytes(std::string(reinterpret_cast<const char*>(data), size));
        for (auto& n : p.Names()) {
            try {
                (void)p.Read(n);
            } catch (const Vesk::Framework::ResourcePackageError&) {
            }
        }
    } catch (const Vesk::Framework::ResourcePackageError&) {
    }
    return 0;
}
