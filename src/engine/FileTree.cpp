/*
 * Lists the regular files under a root, refusing anything that resolves outside a boundary
 * directory. List resolves root and boundary first, then walks directories with an explicit stack,
 * checking each symbolic link's target against the boundary. Any failure throws, so a caller never
 * receives a partial list.
 */
#include "engine/FileTree.h"

#include <algorithm>

namespace Vesk::Engine {
namespace {

namespace fs = std::filesystem;

// Compares whole path elements: for boundary /a/b, /a/b/c gives "c" and passes, while /a/bc gives
// "../bc" and fails. The boundary itself gives "." and counts as inside. Both paths must already
// be resolved.
bool IsBelow(const fs::path& resolved, const fs::path& boundary) {
    auto rel = resolved.lexically_relative(boundary);
    return !rel.empty() && *rel.begin() != "..";
}

[[noreturn]] void Fail(const fs::path& path, const std::string& why) {
    throw FileTreeError("Cannot list '" + path.string() + "': " + why + ".");
}

}  // namespace

// The path need not exist, as weakly_canonical resolves the part that does; an error in resolving
// counts as outside.
bool FileTree::ResolvesInside(const fs::path& path, const fs::path& boundary) {
    std::error_code ec;
    auto inner = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return false;
    auto outer = fs::weakly_canonical(fs::absolute(boundary, ec), ec);
    return !ec && IsBelow(inner, outer);
}

std::vector<FileTree::Entry> FileTree::List(const fs::path& root, const fs::path& boundaryArg) {
    std::error_code ec;
    const fs::path boundary = fs::canonical(boundaryArg.empty() ? root : boundaryArg, ec);
    if (ec) Fail(boundaryArg.empty() ? root : boundaryArg, ec.message());
    auto realRoot = fs::canonical(root, ec);
    if (ec) Fail(root, ec.message());
    if (!IsBelow(realRoot, boundary))
        throw FileTreeError("'" + root.string() + "' leads to '" + realRoot.string() + "', outside '" +
                            boundary.string() + "'.");
    if (!fs::is_directory(realRoot, ec)) Fail(root, "not a directory");

    std::vector<Entry> files;
    std::vector<fs::path> pending{fs::path()};  // relative directories still to read
    while (!pending.empty()) {
        auto relDir = std::move(pending.back());
        pending.pop_back();
        // Built on root as the caller gave it, so the entries' paths keep that spelling.
        auto dir = relDir.empty() ? root : root / relDir;
        fs::directory_iterator it(dir, ec), end;
        if (ec) Fail(dir, ec.message());
        // An error while reading entries ends the iteration as if the directory were done: check after.
        for (; it != end; it.increment(ec)) {
            const auto& path = it->path();
            auto rel = relDir / path.filename();
            auto status = it->symlink_status(ec);
            if (ec) Fail(path, ec.message());
            if (fs::is_symlink(status)) {
                auto target = fs::canonical(path, ec);
                if (ec)
                    throw FileTreeError("'" + path.string() + "' is a symbolic link that leads nowhere (" +
                                        ec.message() + ").");
                if (!IsBelow(target, boundary))
                    throw FileTreeError("'" + path.string() + "' is a symbolic link to '" + target.string() +
                                        "', outside '" + boundary.string() + "'.");
                status = fs::status(target, ec);
                if (ec) Fail(path, ec.message());
                // A linked file is listed under the link's own path. A linked directory is not
                // entered, which also keeps link cycles from looping the walk.
                if (fs::is_regular_file(status)) files.push_back({path, rel});
            } else if (fs::is_directory(status)) {
                pending.push_back(rel);
            } else if (fs::is_regular_file(status)) {
                files.push_back({path, rel});
            }
        }
        if (ec) Fail(dir, ec.message());
    }
    // Directory iteration has no specified order; sorting on '/'-separated names makes the result
    // repeatable.
    std::sort(files.begin(), files.end(),
              [](const Entry& a, const Entry& b) { return a.relative.generic_string() < b.relative.generic_string(); });
    return files;
}

}  // namespace Vesk::Engine
