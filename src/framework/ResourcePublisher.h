#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "framework/VersionList.h"

namespace Vesk::Framework {

// Writes the directory an update server hosts for updatable resource mode: every resource
// package compressed under its hashed remote name, and the compressed version list.
class ResourcePublisher {
public:
    struct Input {
        std::string name;     // e.g. "main"
        std::string variant;  // "" for every variant
        std::vector<std::string> groups;
        std::string package;  // the resource package's bytes
    };
    struct Result {
        VersionList list;
        std::string listText;
        int64_t listLength = 0;
        uint32_t listHash = 0;
        int64_t listZipLength = 0;
        uint32_t listZipHash = 0;
        std::vector<std::string> written;  // file names under the output directory
    };
    // Throws VersionListError (bad name) or std::runtime_error (write failure).
    static Result Publish(const std::vector<Input>& inputs, int internalResourceVersion,
                          const std::filesystem::path& outDir);
};

}  // namespace Vesk::Framework
