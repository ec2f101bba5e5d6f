#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Vesk::Framework {

class VersionListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One resource of an updatable product: a resource package (docs/resource-packages.md) stored on
// the update server zlib-compressed. Hashes are zlib's CRC-32.
struct VersionResource {
    std::string name;     // relative path without extension, e.g. "main" or "ui/atlas"
    std::string variant;  // "" for every variant
    int64_t length = 0;
    uint32_t hash = 0;
    int64_t compressedLength = 0;
    uint32_t compressedHash = 0;
    std::vector<std::string> groups;

    // The largest length a version list may give (16 GiB).
    static constexpr int64_t MaxResourceLength = int64_t(1) << 34;

    // "<name>[.<variant>].vpk": where it lives in the data directories.
    std::string FileName() const;
    // "<name>[.<variant>].<hash:08x>.vpk.z": where it lives under the update address.
    std::string RemoteName() const;
    bool operator==(const VersionResource&) const = default;
};

// The version list (docs/updatable-resources.md): the internal resource version and every
// resource. Parsing refuses names that would leave a data directory and variants that are
// not plain words, so nothing read from a server can address a file outside its place.
struct VersionList {
    static constexpr std::string_view FileName = "version-list.json";
    static constexpr std::string_view LocalFileName = "local-version-list.json";

    int internalResourceVersion = 0;
    std::vector<VersionResource> resources;

    static VersionList Parse(std::string_view json, const std::string& origin);
    std::string ToJson() const;
    const VersionResource* Find(const std::string& name, const std::string& variant) const;
    void Put(const VersionResource& r);  // adds or replaces by name and variant
    void Remove(const std::string& name, const std::string& variant);

    // "version-list.<hash:08x>.json.z": the compressed list under the update address.
    static std::string RemoteName(uint32_t hash);
};

uint32_t Crc32(std::string_view data);
// zlib stream helpers. Inflate throws VersionListError when the data is damaged or inflates to
// another length than `expectedSize`, or when that is above `maxSize`; it stops as soon as the
// output runs past `expectedSize` and never reserves more than the data has given so far.
std::string Deflate(std::string_view data);
std::string Inflate(std::string_view data, size_t expectedSize, size_t maxSize = size_t(1) << 31);
bool IsPlainVariant(std::string_view variant);

}  // namespace Vesk::Framework
