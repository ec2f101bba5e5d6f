#pragma once
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace Vesk::Engine {

// Whole-file reads and crash-safe writes: data goes to a temporary file in the same directory,
// is flushed to disk and renamed over the target, so a reader sees the old or the new file,
// never a half-written one.
class AtomicFile {
public:
    // Called after the temporary file is complete and before the rename; lets tests simulate
    // a crash at the worst moment.
    using BeforeRename = std::function<void(const std::filesystem::path& temp)>;

    // On failure `ec` says why (no space left, permission denied, ...) and nothing is left behind.
    // A target that exists and is not a regular file (a directory, a device) is refused.
    static bool Write(const std::filesystem::path& path, std::span<const unsigned char> data, std::error_code& ec,
                      const BeforeRename& beforeRename = {});
    static bool Write(const std::filesystem::path& path, std::string_view text, std::error_code& ec,
                      const BeforeRename& beforeRename = {});
    static bool Write(const std::filesystem::path& path, std::span<const unsigned char> data,
                      const BeforeRename& beforeRename = {});
    static bool Write(const std::filesystem::path& path, std::string_view text, const BeforeRename& beforeRename = {});

    // The whole file; nothing when it cannot be opened or read (`ec` says why).
    static std::optional<std::string> Read(const std::filesystem::path& path, std::error_code& ec);
    static std::optional<std::string> Read(const std::filesystem::path& path);
    // As Read, but only a regular file (symlinks followed) is read: anything else (a directory,
    // a FIFO, a device) gives nothing with `ec` set to not_supported. One open and fstat instead
    // of a stat before the open.
    static std::optional<std::string> ReadRegular(const std::filesystem::path& path, std::error_code& ec);

    // Reads a file that must hold a JSON object. A missing one gives nothing. One that cannot be
    // read or is not such an object is renamed to "<path>.corrupt" (or ".corrupt.2", ... when that
    // exists: kept for inspection, never overwritten by the next save) and nothing is returned;
    // `movedAside` then names where it went (left alone when the rename failed).
    static std::optional<nlohmann::json> ReadJsonObject(const std::filesystem::path& path,
                                                        std::filesystem::path* movedAside = nullptr);

    // Whether `name` is one of our temporaries ("<target>.tmp.<pid>.<n>"); gives the writer's pid.
    static std::optional<long> TemporaryOwner(std::string_view name);
    // Removes the temporaries below `dir` left by writers that died mid-write (kill -9, power
    // loss): only files of our pattern whose process is gone. Returns the files removed.
    static std::vector<std::filesystem::path> RemoveStaleTemporaries(const std::filesystem::path& dir);
};

}  // namespace Vesk::Engine
