/*
 * Replaces whole files through a temporary that is written, synced, closed and then renamed over
 * the target, and reads files back whole. The write overloads all end in the one taking bytes and
 * an error code, and the plain and regular-only reads share one loop. The JSON reader moves a file
 * it cannot use out of the way, so that a later write does not destroy it. Temporary names carry
 * the writer's process id, which the cleanup sweep parses back to tell leftovers from files still
 * being written.
 */
#include "engine/AtomicFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>

#include "engine/JsonInput.h"

namespace Vesk::Engine {
namespace {

// Call it right after the failing call, before another one can change errno.
std::error_code LastError() { return {errno, std::generic_category()}; }

// A write may take fewer bytes than asked, so the loop moves on by what was taken and retries
// after a signal (EINTR). On false, errno still holds the cause.
bool WriteAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A rename changes the directory, so it is sure to survive a power loss only once the directory is
// synced too. An empty `dir` means a bare file name, hence ".". Errors are ignored because the new
// file is already in place.
void SyncDirectory(const std::filesystem::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A fresh temporary next to `path`. O_EXCL and O_NOFOLLOW: a name left by a dead process with
// our pid, or a link planted under a name we would use, is skipped, never written through.
int CreateTemporary(const std::filesystem::path& path, std::filesystem::path& temp) {
    // Shared by all threads, so two writes of one target at the same time get different names,
    // such as save.json.tmp.4711.0 and save.json.tmp.4711.1.
    static std::atomic<unsigned> s_Counter{0};
    for (int attempt = 0; attempt < 64; ++attempt) {
        temp = path;
        temp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(s_Counter++);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Only a name already taken is worth another number; any other error goes straight back
        // with errno set.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

bool AtomicFile::Write(const std::filesystem::path& path, std::span<const unsigned char> data, std::error_code& ec,
                       const BeforeRename& beforeRename) {
    ec.clear();
    auto dir = path.parent_path();
    if (!dir.empty()) {
        std::filesystem::create_directories(dir, ec);
        if (ec) return false;
    }
    // rename() would replace a device or an empty directory as readily as a file.
    struct stat st {};
    // lstat does not follow links: a symbolic link passes, and the rename then replaces the link
    // itself, not the file it points to.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        ec = std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
        return false;
    }
    std::filesystem::path temp;
    int fd = CreateTemporary(path, temp);
    if (fd < 0) {
        ec = LastError();
        return false;
    }
    // The data must be on disk before the rename, or a crash could leave the new name pointing at
    // incomplete contents.
    bool ok = WriteAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
    if (!ok) ec = LastError();
    // Closing can report a late write error; it counts only when `ec` does not already hold an
    // earlier one.
    if (::close(fd) != 0 && ok) {
        ec = LastError();
        ok = false;
    }
    std::error_code ignored;
    if (!ok) {
        std::filesystem::remove(temp, ignored);
        return false;
    }
    // If the hook throws, the rename is skipped and the temporary stays, as after a crash at this
    // point.
    if (beforeRename) beforeRename(temp);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ec = LastError();
        std::filesystem::remove(temp, ignored);
        return false;
    }
    SyncDirectory(dir);
    return true;
}

bool AtomicFile::Write(const std::filesystem::path& path, std::string_view text, std::error_code& ec,
                       const BeforeRename& beforeRename) {
    return Write(path, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()), ec, beforeRename);
}

bool AtomicFile::Write(const std::filesystem::path& path, std::span<const unsigned char> data,
                       const BeforeRename& beforeRename) {
    std::error_code ec;
    return Write(path, data, ec, beforeRename);
}

bool AtomicFile::Write(const std::filesystem::path& path, std::string_view text, const BeforeRename& beforeRename) {
    std::error_code ec;
    return Write(path, text, ec, beforeRename);
}

namespace {
std::optional<std::string> ReadFile(const std::filesystem::path& path, std::error_code& ec, bool regularOnly) {
    ec.clear();
    // Non-blocking for the regular-only read: opening a FIFO must not wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0));
    if (fd < 0) {
        ec = LastError();
        return std::nullopt;
    }
    std::string out;
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    // The type is tested on the open descriptor, so the file checked is the very one that is read.
    if (regularOnly && (!statted || !S_ISREG(st.st_mode))) {
        ec = statted ? std::make_error_code(std::errc::not_supported) : LastError();
        ::close(fd);
        return std::nullopt;
    }
    // The size is only a hint for the reservation. The loop reads up to the end, so a file that
    // grows meanwhile, or one that reports size 0 as those under /proc do, still comes back whole.
    if (statted && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ec = LastError();
            ::close(fd);
            return std::nullopt;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}
}  // namespace

std::optional<std::string> AtomicFile::Read(const std::filesystem::path& path, std::error_code& ec) {
    return ReadFile(path, ec, false);
}

std::optional<std::string> AtomicFile::ReadRegular(const std::filesystem::path& path, std::error_code& ec) {
    return ReadFile(path, ec, true);
}

std::optional<std::string> AtomicFile::Read(const std::filesystem::path& path) {
    std::error_code ec;
    return Read(path, ec);
}

std::optional<nlohmann::json> AtomicFile::ReadJsonObject(const std::filesystem::path& path,
                                                         std::filesystem::path* movedAside) {
    std::error_code ec;
    auto text = Read(path, ec);
    if (text) {
        auto doc = ParseJsonOrDiscarded(*text);
        // Valid JSON that is not an object, such as an array or a bare number, falls through and
        // is set aside like broken text.
        if (doc.is_object()) return doc;
    } else if (ec == std::errc::no_such_file_or_directory || !std::filesystem::is_regular_file(path, ec)) {
        // A missing path or a directory holds nothing to rescue; only a regular file that failed
        // to read goes on to be moved.
        return std::nullopt;
    }
    // A file that is there but cannot be read or used goes aside: the next save must not replace
    // it, and an earlier one set aside stays too.
    auto aside = path;
    aside += ".corrupt";
    // With .corrupt and .corrupt.2 taken, the loop ends on .corrupt.3.
    for (int n = 2; std::filesystem::exists(aside, ec) && n <= 100; ++n) {
        aside = path;
        aside += ".corrupt." + std::to_string(n);
    }
    std::filesystem::rename(path, aside, ec);
    if (ec) return std::nullopt;
    if (movedAside) *movedAside = aside;
    return std::nullopt;
}

// Parses from the right: in save.json.tmp.4711.3, `last` is the dot before 3, `mid` the dot before
// 4711, and the text ahead of `mid` must end in .tmp. A target name must come before that, so
// .tmp.4711.3 alone is refused.
std::optional<long> AtomicFile::TemporaryOwner(std::string_view name) {
    auto number = [](std::string_view digits) -> std::optional<long> {
        long v = 0;
        if (digits.empty() || digits.size() > 10) return std::nullopt;
        // from_chars accepts a leading minus, so -5 parses here; the sign of the pid is tested
        // further down. The end check refuses trailing text such as 12a.
        auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (err != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return v;
    };
    auto last = name.rfind('.');
    if (last == std::string_view::npos || last == 0 || !number(name.substr(last + 1))) return std::nullopt;
    auto mid = name.rfind('.', last - 1);
    if (mid == std::string_view::npos || mid == 0) return std::nullopt;
    auto pid = number(name.substr(mid + 1, last - mid - 1));
    constexpr std::string_view kTmp = ".tmp";
    // kill takes zero and negative ids as process groups, so they must not get through, and the
    // upper bound keeps the later cast to pid_t from changing the number.
    if (!pid || *pid <= 0 || *pid > std::numeric_limits<pid_t>::max() || mid <= kTmp.size() ||
        name.substr(mid - kTmp.size(), kTmp.size()) != kTmp)
        return std::nullopt;
    return pid;
}

std::vector<std::filesystem::path> AtomicFile::RemoveStaleTemporaries(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::vector<fs::path> removed;
    std::error_code ec;
    // Best effort: a directory that cannot be read keeps its leftovers, the start goes on.
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        // is_regular_file follows links, so a link to a regular file needs the second test to be
        // left out.
        if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
        auto pid = TemporaryOwner(it->path().filename().native());
        // kill(pid, 0) fails with ESRCH only when no such process exists; EPERM means it lives.
        if (!pid || *pid == ::getpid() || ::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) continue;
        // remove gives false for a file that has gone meanwhile, so the list holds only what this
        // call deleted.
        if (fs::remove(it->path(), sec)) removed.push_back(it->path());
    }
    return removed;
}

}  // namespace Vesk::Engine
