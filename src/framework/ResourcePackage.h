#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Vesk::Framework {

// A damaged or unreadable package, or a builder input it cannot store.
class ResourcePackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A resource package file (format in docs/resource-packages.md): an index of named entries,
// each stored zlib-compressed (or raw when that is smaller) with its CRC-32. Opening reads and
// checks the index only; Read inflates one entry and checks its size and checksum.
class ResourcePackage {
public:
    struct Entry {
        uint64_t offset = 0;
        uint32_t storedSize = 0;
        uint32_t size = 0;
        uint32_t crc = 0;
        uint8_t method = 0;  // 0 stored, 1 zlib
    };
    static constexpr uint32_t Version = 1;
    static constexpr uint32_t MaxEntrySize = 1u << 30;

    // Throws ResourcePackageError.
    static ResourcePackage Open(const std::filesystem::path& file);
    // A package held in memory (`name` is used in messages).
    static ResourcePackage FromBytes(std::string bytes, std::string name = "<memory>");

    const std::filesystem::path& File() const { return m_File; }
    const std::string& Variant() const { return m_Variant; }
    bool Contains(const std::string& name) const { return m_Entries.contains(name); }
    std::vector<std::string> Names() const;
    size_t Count() const { return m_Entries.size(); }
    // The entry's bytes; nothing when absent. Throws ResourcePackageError for a damaged entry.
    std::optional<std::string> Read(const std::string& name) const;

private:
    void ParseIndex();
    std::string ReadRange(uint64_t offset, uint64_t size) const;
    std::filesystem::path m_File;
    std::shared_ptr<const std::string> m_Memory;
    uint64_t m_FileSize = 0;
    std::string m_Variant;
    std::map<std::string, Entry> m_Entries;
};

// Writes resource packages; used by tests and the build-resources command.
class ResourcePackageBuilder {
public:
    // Adds (or replaces) an entry. Names use '/' and must be relative without "." or ".." parts.
    void Add(std::string name, std::string data);
    // Every regular file below `dir`, named by its relative path. An unreadable file or directory,
    // or a link out of `dir`, is an error (ResourcePackageError naming it).
    void AddDirectory(const std::filesystem::path& dir);
    size_t Count() const { return m_Entries.size(); }
    // The package's bytes; throws ResourcePackageError.
    std::string ToBytes(const std::string& variant = "") const;
    // Writes the package atomically; throws ResourcePackageError.
    void Write(const std::filesystem::path& file, const std::string& variant = "") const;

private:
    std::map<std::string, std::string> m_Entries;
};

// True for a name that is safe to look up as a relative path: non-empty, '/'-separated, no
// empty, "." or ".." parts, no backslash or NUL, not absolute.
bool IsSafeRelativeName(std::string_view name);

}  // namespace Vesk::Framework
