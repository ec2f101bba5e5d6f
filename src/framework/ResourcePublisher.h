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
    // A publication computed in memory: the result and what Write puts in the output directory
    // (remote file name and compressed bytes, the version list last).
    struct Prepared {
        Result result;
        std::vector<std::pair<std::string, std::string>> files;
    };
    // Nothing is written. Throws VersionListError (bad name).
    static Prepared Prepare(const std::vector<Input>& inputs, int internalResourceVersion);
    // Writes the prepared files, the version list last so that it names only what is there.
    // Throws std::runtime_error naming the file and the reason.
    static void Write(Prepared& prepared, const std::filesystem::path& outDir);
    // Prepare and Write.
    static Result Publish(const std::vector<Input>& inputs, int internalResourceVersion,
                          const std::filesystem::path& outDir);
};

}  // namespace Vesk::Framework
