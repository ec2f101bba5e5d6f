#include "engine/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "engine/JsonInput.h"

namespace Vesk::Engine {
namespace {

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

void SyncDirectory(const std::filesystem::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

bool AtomicFile::Write(const std::filesystem::path& path, std::span<const unsigned char> data,
                       const BeforeRename& beforeRename) {
    static std::atomic<unsigned> s_Counter{0};
    std::error_code ec;
    auto dir = path.parent_path();
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    auto temp = path;
    temp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(s_Counter++);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    if (beforeRename) beforeRename(temp);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    SyncDirectory(dir);
    return true;
}

bool AtomicFile::Write(const std::filesystem::path& path, std::string_view text, const BeforeRename& beforeRename) {
    return Write(path, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()), beforeRename);
}

std::optional<std::string> AtomicFile::Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(ss).str();
}

std::optional<nlohmann::json> AtomicFile::ReadJsonObject(const std::filesystem::path& path,
                                                         std::filesystem::path* movedAside) {
    auto text = Read(path);
    if (!text) return std::nullopt;
    auto doc = ParseJsonOrDiscarded(*text);
    if (doc.is_object()) return doc;
    std::error_code ec;
    auto aside = path;
    aside += ".corrupt";
    std::filesystem::rename(path, aside, ec);
    if (movedAside) *movedAside = aside;
    return std::nullopt;
}

}  // namespace Vesk::Engine
