/*
 * Probes a folder for write access and lists files below a folder by wildcard, with both entry
 * points first passing the caller's path through ToolsPaths, which throws on a refused path. The
 * listing runs in two phases: it collects and sorts each match, then hands them to the callback,
 * so a callback may create or delete files without disturbing the directory iterator.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "util/Tools.h"
#include "util/ToolsPaths.h"

namespace Vesk {
namespace {

// '*' any run of code units, '?' exactly one; everything else stands for itself.
bool Wildcard(std::u16string_view name, std::u16string_view pattern) {
    size_t n = 0, p = 0, starP = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++n, ++p;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::u16string_view::npos) {
            // Mismatch after a star: let the latest star swallow one more unit and retry what
            // follows it. With "*.txt" on "a.b.txt" the star first grows to "a", fails at 'b',
            // then grows to "a.b" and matches.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

}  // namespace

bool Tools::HasWriteAccessToFolder(std::u16string_view folderPath) {
    const std::filesystem::path dir = ToolsPaths::Writable(folderPath);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = ".write-probe-";
    for (int i = 0; i < 16; ++i) name += kHex[ToolsDetail::Random()() & 15];
    const std::filesystem::path probe = dir / name;
    // O_EXCL makes an existing file of that name fail the probe instead of being overwritten and
    // then unlinked.
    const int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool wrote = ::write(fd, "1", 1) == 1;
    const bool closed = ::close(fd) == 0;
    // Runs even when the write or close failed, so that a failed probe does not leave its file
    // behind.
    const bool removed = ::unlink(probe.c_str()) == 0;
    return wrote && closed && removed;
}

// The pattern must cover the whole file name: "*.lua" finds "a.lua", but ".lua" finds just a file
// of exactly that name. Returns true as soon as the callback does, which ends the calls.
bool Tools::WalkDirectory(std::u16string_view dirpath, std::u16string_view suffix,
                          const std::function<bool(const std::u16string&)>& callback) {
    const std::filesystem::path dir = ToolsPaths::Readable(dirpath);
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        throw std::invalid_argument("'" + Utf::ToUtf8(dirpath) + "' is not a directory");
    // Paths are reported under the name the caller gave, in a stable (sorted) order.
    std::vector<std::u16string> found;
    const auto options = std::filesystem::directory_options::skip_permission_denied;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, options);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file(ec)) continue;
        const std::string relative = std::filesystem::relative(it->path(), dir).string();
        if (!Utf::IsValidUtf8(relative)) continue;  // a name no script could spell
        const std::u16string name = Utf::ToUtf16(it->path().filename().string());
        if (!Wildcard(name, suffix)) continue;
        std::u16string path(dirpath);
        // "res" and "res\" both yield "res/ui/a.txt" for the file ui/a.txt.
        if (!path.empty() && path.back() != u'/' && path.back() != u'\\') path += u'/';
        path += Utf::ToUtf16(relative);
        std::replace(path.begin(), path.end(), u'\\', u'/');
        found.push_back(std::move(path));
    }
    std::sort(found.begin(), found.end());
    for (const auto& path : found)
        if (callback && callback(path)) return true;
    return false;
}

}  // namespace Vesk
