/*
 * Packs named byte strings into one package and reads them back. A package is a 16-byte header, an
 * index that begins with the variant, and then the entries' data. Open and FromBytes both run
 * ParseIndex, which checks every index entry before the package is handed out, and all reading
 * goes through ReadRange, from memory or from the file. ResourcePackageBuilder collects entries
 * and lays them out in ToBytes, so a change of layout there must be matched in ParseIndex.
 */
#include "framework/ResourcePackage.h"

#include <zlib.h>

#include <fstream>

#include "engine/AtomicFile.h"
#include "engine/FileTree.h"

namespace Vesk::Framework {
namespace {

constexpr char kMagic[4] = {'V', 'S', 'K', 'P'};

// Writes the lowest byte first whatever the host's byte order: 0x1234 becomes 34 12.
void PutU16(std::string& out, uint16_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}
void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}
void PutU64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}

// Bounds-checked little-endian reads over the index bytes.
class Cursor {
public:
    // Keeps references only, so both strings must outlive the cursor.
    Cursor(const std::string& data, const std::string& file) : m_Data(data), m_File(file) {}
    // Takes at most 8 bytes, the width of the result. The cast to unsigned char matters: a plain
    // char of 0xff could be sign-extended and set all the higher bits.
    uint64_t Get(int bytes) {
        Need(static_cast<size_t>(bytes));
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<uint64_t>(static_cast<unsigned char>(m_Data[m_Pos + i])) << (8 * i);
        m_Pos += static_cast<size_t>(bytes);
        return v;
    }
    std::string Str(size_t n) {
        Need(n);
        std::string s = m_Data.substr(m_Pos, n);
        m_Pos += n;
        return s;
    }
    void Need(size_t n) const {
        // m_Pos never passes the end, so the subtraction cannot wrap, whereas m_Pos + n could.
        // With 10 bytes and m_Pos at 8, Need(4) finds 2 left and throws.
        if (m_Data.size() - m_Pos < n) throw ResourcePackageError(m_File + ": truncated package index");
    }

private:
    const std::string& m_Data;
    const std::string& m_File;
    size_t m_Pos = 0;
};

}  // namespace

// Judges the text alone and never asks the file system. Loading and packing both use it, so a name
// that can be packed can also be requested.
bool IsSafeRelativeName(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
    // Rejects drive prefixes such as "C:x", which on Windows would replace the directory they are
    // appended to.
    if (name.size() >= 2 && name[1] == ':') return false;
    size_t start = 0;
    // The <= catches a trailing slash: for "a/" start becomes 2, equal to the size, and the empty
    // last part is refused.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        auto part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string ResourcePackage::ReadRange(uint64_t offset, uint64_t size) const {
    if (m_Memory) {
        // Testing offset first keeps the subtraction from wrapping, and offset + size is never
        // formed because it could overflow.
        if (offset > m_Memory->size() || size > m_Memory->size() - offset)
            throw ResourcePackageError(m_File.string() + ": truncated package");
        return m_Memory->substr(static_cast<size_t>(offset), static_cast<size_t>(size));
    }
    // Opened anew for each range, so no handle or read position is kept between calls.
    std::ifstream in(m_File, std::ios::binary);
    if (!in) throw ResourcePackageError(m_File.string() + ": cannot open");
    in.seekg(static_cast<std::streamoff>(offset));
    std::string buf(static_cast<size_t>(size), '\0');
    in.read(buf.data(), static_cast<std::streamsize>(size));
    // Also catches a file that has shrunk since its size was taken in Open.
    if (static_cast<uint64_t>(in.gcount()) != size) throw ResourcePackageError(m_File.string() + ": truncated package");
    return buf;
}

// Reads just the header and index; entry data stays on disk until Read asks for it.
ResourcePackage ResourcePackage::Open(const std::filesystem::path& file) {
    ResourcePackage p;
    p.m_File = file;
    std::error_code ec;
    p.m_FileSize = std::filesystem::file_size(file, ec);
    if (ec) throw ResourcePackageError(file.string() + ": cannot open (" + ec.message() + ")");
    p.ParseIndex();
    return p;
}

ResourcePackage ResourcePackage::FromBytes(std::string bytes, std::string name) {
    ResourcePackage p;
    p.m_File = name;
    // Must come before the move below, which gives the string away.
    p.m_FileSize = bytes.size();
    p.m_Memory = std::make_shared<const std::string>(std::move(bytes));
    p.ParseIndex();
    return p;
}

void ResourcePackage::ParseIndex() {
    ResourcePackage& p = *this;
    const std::string name = p.m_File.string();
    // Header: magic, version, variant, count, index size.
    std::string head = p.ReadRange(0, std::min<uint64_t>(p.m_FileSize, 16));
    // A file under 16 bytes yields a short head and is reported as no package at all.
    if (head.size() < 16 || head.compare(0, 4, kMagic, 4) != 0)
        throw ResourcePackageError(name + ": not a resource package");
    Cursor hc(head, name);
    hc.Str(4);
    auto version = static_cast<uint32_t>(hc.Get(4));
    if (version != Version)
        throw ResourcePackageError(name + ": unsupported package version " + std::to_string(version));
    auto count = static_cast<uint32_t>(hc.Get(4));
    auto indexSize = static_cast<uint32_t>(hc.Get(4));
    // The head check proved the file has at least 16 bytes, so the subtraction cannot wrap.
    if (indexSize > p.m_FileSize - 16) throw ResourcePackageError(name + ": truncated package index");
    std::string index = p.ReadRange(16, indexSize);
    Cursor c(index, name);
    // The argument is evaluated first, so the cursor already stands behind the length when Str
    // reads the text.
    p.m_Variant = c.Str(static_cast<size_t>(c.Get(2)));
    // count is not used to allocate. Every turn consumes at least 23 bytes, so an exaggerated
    // count soon runs into the cursor's bounds check.
    for (uint32_t i = 0; i < count; ++i) {
        std::string entryName = c.Str(static_cast<size_t>(c.Get(2)));
        Entry e;
        e.offset = c.Get(8);
        e.storedSize = static_cast<uint32_t>(c.Get(4));
        e.size = static_cast<uint32_t>(c.Get(4));
        e.crc = static_cast<uint32_t>(c.Get(4));
        e.method = static_cast<uint8_t>(c.Get(1));
        if (!IsSafeRelativeName(entryName)) throw ResourcePackageError(name + ": bad entry name '" + entryName + "'");
        // zlib cannot expand by more than about 1032:1, so a larger claim is a lie (and would
        // make us allocate for it).
        if (e.method > 1 || e.size > MaxEntrySize || (e.method == 0 && e.storedSize != e.size) ||
            (e.method == 1 && e.size > uint64_t{e.storedSize} * 1032 + 64))
            throw ResourcePackageError(name + ": bad index entry '" + entryName + "'");
        // Data starts after header and index: with an index of 40 bytes, the lowest valid offset
        // is 56.
        if (e.offset < 16 + uint64_t{indexSize} || e.offset > p.m_FileSize || e.storedSize > p.m_FileSize - e.offset)
            throw ResourcePackageError(name + ": entry '" + entryName + "' lies outside the file");
        if (!p.m_Entries.emplace(entryName, e).second)
            throw ResourcePackageError(name + ": duplicate entry '" + entryName + "'");
    }
}

std::vector<std::string> ResourcePackage::Names() const {
    std::vector<std::string> out;
    for (auto& [k, v] : m_Entries) out.push_back(k);
    return out;
}

// An unknown name gives nullopt, while unreadable or damaged data throws, so callers can tell the
// two apart.
std::optional<std::string> ResourcePackage::Read(const std::string& entryName) const {
    auto it = m_Entries.find(entryName);
    if (it == m_Entries.end()) return std::nullopt;
    const Entry& e = it->second;
    std::string stored = ReadRange(e.offset, e.storedSize);
    std::string data;
    if (e.method == 0) {
        data = std::move(stored);
    } else {
        data.resize(e.size);
        // Goes in as the room available and comes back as the bytes written. A stream that ends
        // early still returns Z_OK, hence the comparison with e.size.
        uLongf outLen = e.size;
        int rc = uncompress(reinterpret_cast<Bytef*>(data.data()), &outLen,
                            reinterpret_cast<const Bytef*>(stored.data()), static_cast<uLong>(stored.size()));
        if (rc != Z_OK || outLen != e.size)
            throw ResourcePackageError(m_File.string() + ": entry '" + entryName + "' is damaged");
    }
    // Taken over the unpacked data, so it covers method 0 entries too, which have no zlib check of
    // their own.
    uint32_t crc =
        static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    if (crc != e.crc) throw ResourcePackageError(m_File.string() + ": entry '" + entryName + "' fails its checksum");
    return data;
}

// The index stores a name's length in 16 bits, hence the limit of 0xffff. Adding a name again
// replaces its data.
void ResourcePackageBuilder::Add(std::string name, std::string data) {
    if (!IsSafeRelativeName(name) || name.size() > 0xffff) throw ResourcePackageError("bad entry name '" + name + "'");
    if (data.size() > ResourcePackage::MaxEntrySize) throw ResourcePackageError("entry '" + name + "' is too large");
    m_Entries[std::move(name)] = std::move(data);
}

// Files added before a failure stay in the builder.
void ResourcePackageBuilder::AddDirectory(const std::filesystem::path& dir) {
    std::vector<Engine::FileTree::Entry> files;
    try {
        files = Engine::FileTree::List(dir);
    } catch (const Engine::FileTreeError& e) {
        throw ResourcePackageError(e.what());
    }
    for (auto& file : files) {
        std::error_code ec;
        auto data = Engine::AtomicFile::Read(file.path, ec);
        if (!data) throw ResourcePackageError(file.path.string() + ": cannot read (" + ec.message() + ")");
        // generic_string gives forward slashes on every platform; Add would refuse a name with a
        // backslash.
        Add(file.relative.generic_string(), std::move(*data));
    }
}

std::string ResourcePackageBuilder::ToBytes(const std::string& variant) const {
    if (variant.size() > 0xffff) throw ResourcePackageError("variant name too long");
    struct Stored {
        const std::string* name;
        std::string bytes;
        ResourcePackage::Entry e;
    };
    std::vector<Stored> stored;
    size_t indexSize = 2 + variant.size();
    for (auto& [name, data] : m_Entries) {
        // Points at the key inside m_Entries, which stays put because nothing changes the map
        // during this call.
        Stored s{&name, {}, {}};
        s.e.size = static_cast<uint32_t>(data.size());
        s.e.crc = static_cast<uint32_t>(
            crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        // The worst-case size serves as the buffer's capacity; compress2 then overwrites it with
        // the real length.
        uLongf bound = compressBound(static_cast<uLong>(data.size()));
        s.bytes.resize(bound);
        if (compress2(reinterpret_cast<Bytef*>(s.bytes.data()), &bound, reinterpret_cast<const Bytef*>(data.data()),
                      static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK)
            throw ResourcePackageError("cannot compress entry '" + name + "'");
        s.bytes.resize(bound);
        // Compression is kept only when it saves space. An empty entry grows under zlib and is
        // therefore stored raw.
        if (s.bytes.size() >= data.size()) {
            s.bytes = data;
            s.e.method = 0;
        } else {
            s.e.method = 1;
        }
        s.e.storedSize = static_cast<uint32_t>(s.bytes.size());
        // Must equal what the second loop writes per entry: 23 fixed bytes plus the name, so 28
        // for "a.txt".
        indexSize += 2 + name.size() + 8 + 4 + 4 + 4 + 1;
        stored.push_back(std::move(s));
    }
    if (indexSize > 0xffffffffu) throw ResourcePackageError("package index too large");
    std::string out(kMagic, 4);
    PutU32(out, ResourcePackage::Version);
    PutU32(out, static_cast<uint32_t>(stored.size()));
    PutU32(out, static_cast<uint32_t>(indexSize));
    PutU16(out, static_cast<uint16_t>(variant.size()));
    out += variant;
    // Offsets are known only once the whole index is measured, hence the two passes. With an empty
    // variant and the single entry "a.txt", the index takes 2 + 28 = 30 bytes and data begins at
    // 46.
    uint64_t offset = 16 + indexSize;
    for (auto& s : stored) {
        s.e.offset = offset;
        offset += s.bytes.size();
        PutU16(out, static_cast<uint16_t>(s.name->size()));
        out += *s.name;
        PutU64(out, s.e.offset);
        PutU32(out, s.e.storedSize);
        PutU32(out, s.e.size);
        PutU32(out, s.e.crc);
        out.push_back(static_cast<char>(s.e.method));
    }
    // Has to follow the order in which the offsets were given out.
    for (auto& s : stored) out += s.bytes;
    return out;
}

void ResourcePackageBuilder::Write(const std::filesystem::path& file, const std::string& variant) const {
    // The whole package is built in memory first, so an error in ToBytes leaves an existing file
    // untouched.
    auto bytes = ToBytes(variant);
    std::error_code ec;
    if (!Engine::AtomicFile::Write(file, std::string_view(bytes), ec))
        throw ResourcePackageError(file.string() + ": cannot write (" + ec.message() + ")");
}

}  // namespace Vesk::Framework
