#pragma once
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace Vesk::Engine {

// A directory that cannot be walked completely, or a link that leads out of it; what() names the path.
class FileTreeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The regular files below a directory, for tools that publish a whole tree: the walk is complete
// or it fails (an unreadable directory is an error, never a shorter list), and it never leaves
// its boundary through a symbolic link.
class FileTree {
public:
    struct Entry {
        std::filesystem::path path;      // as found: root / relative
        std::filesystem::path relative;  // below root
    };
    // Every regular file below `root`, sorted by relative path. A symbolic link is read as what it
    // points to when that lies inside `boundary` (default: `root`) and is refused when it does not
    // or points nowhere; a link to a directory inside is not descended, its files are listed where
    // they really are. Throws FileTreeError.
    static std::vector<Entry> List(const std::filesystem::path& root, const std::filesystem::path& boundary = {});

    // Whether `path` resolves (through every link of its existing part) to `boundary` or below it.
    static bool ResolvesInside(const std::filesystem::path& path, const std::filesystem::path& boundary);
};

}  // namespace Vesk::Engine
