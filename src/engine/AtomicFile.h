#pragma once
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Vesk::Engine {

// Whole-file reads and crash-safe writes: data goes to a temporary file in the same directory,
// is flushed to disk and renamed over the target, so a reader sees the old or the new file,
// never a half-written one.
class AtomicFile {
public:
    // Called after the temporary file is complete and before the rename; lets tests simulate
    // a crash at the worst moment.
    using BeforeRename = std::function<void(const std::filesystem::path& temp)>;

    static bool Write(const std::filesystem::path& path, std::span<const unsigned char> data,
                      const BeforeRename& beforeRename = {});
    static bool Write(const std::filesystem::path& path, std::string_view text, const BeforeRename& beforeRename = {});
    static std::optional<std::string> Read(const std::filesystem::path& path);
    // Reads a file that must hold a JSON object. An unreadable one is renamed to "<path>.corrupt"
    // (kept for inspection, never overwritten by the next save) and nothing is returned;
    // `movedAside` then names where it went.
    static std::optional<nlohmann::json> ReadJsonObject(const std::filesystem::path& path,
                                                        std::filesystem::path* movedAside = nullptr);
};

}  // namespace Vesk::Engine
