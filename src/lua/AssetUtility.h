#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Vesk {

// Asset names for the framework's resource manager, byte-order-mark removal and text saving.
class AssetUtility {
public:
    static std::string GetMoldPath(const std::string& assetName);    // Assets/BundleResources/Molds/{0}.mold
    static std::string GetMusicAsset(const std::string& soundName);  // Assets/BundleResources/Sounds/{0}
    static std::string GetUIImagePath(const std::string& image);     // Assets/BundleResources/UI/{0}
    static std::string GetAssetPath(const std::string& assetName);   // Assets/BundleResources/{0}
    // Drops a leading EF BB BF from a buffer longer than the mark itself.
    static std::vector<uint8_t> CleanUTF8Bom(const std::vector<uint8_t>& bytes);
    // Writes `text` (UTF-8, no mark) to persistent-data path + "/" + name, replacing the file
    // atomically. A name that is empty, absolute or has a ".." step would leave the
    // persistent-data directory: it is refused with an error and nothing is written.
    static void SaveFile(const std::string& name, const std::string& text);
};

}  // namespace Vesk
