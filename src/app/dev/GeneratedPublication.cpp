/*
 * Writes one package file whose contents can be regenerated from a fixed seed, then a compressed
 * version list that names it. Generator produces the data one block at a time, and
 * PublishGeneratedPackage runs it twice: the first pass only computes the checksums the index
 * needs, and the second feeds the same blocks to DeflateFile. DeflateFile compresses while it
 * writes and hands back the lengths and hashes the list needs. Both passes must draw the same
 * number of blocks from the same seed, or the index would not match the data.
 */
#include "app/dev/GeneratedPublication.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Vesk::Dev {
namespace fs = std::filesystem;

namespace {

// Unit of generation, of compression input and of the output buffer. It must stay a multiple of 8,
// since Generator fills a block in 8-byte steps.
constexpr size_t kBlock = 1 << 20;
constexpr uint64_t kSeed = 0x9e3779b97f4a7c15ull;

// The same bytes for every pass with the same seed (xorshift64).
class Generator {
public:
    // The low bit is forced on because xorshift never leaves a state of zero: it would yield
    // nothing but zero bytes.
    explicit Generator(uint64_t seed) : m_State(seed | 1) {}
    const std::vector<unsigned char>& Next() {
        m_Block.resize(kBlock);
        for (size_t i = 0; i < kBlock; i += 8) {
            m_State ^= m_State << 13;
            m_State ^= m_State >> 7;
            m_State ^= m_State << 17;
            std::memcpy(&m_Block[i], &m_State, 8);
        }
        // The reference points at the generator's own buffer, so the next call overwrites it; use
        // or copy the bytes first.
        return m_Block;
    }

private:
    uint64_t m_State;
    std::vector<unsigned char> m_Block;
};

// Deflates to a file while it keeps the CRC-32 of what goes in and of what comes out.
class DeflateFile {
public:
    // Level 1 is the fastest that still compresses, and random bytes would gain nothing from a
    // higher one.
    explicit DeflateFile(const fs::path& file) : m_File(std::fopen(file.c_str(), "wb"), &std::fclose), m_Out(kBlock) {
        if (!m_File || deflateInit(&m_Z, 1) != Z_OK) throw std::runtime_error("can not write '" + file.string() + "'");
    }
    ~DeflateFile() { deflateEnd(&m_Z); }
    // Calls must come in file order, with `last` true on the final one only: it ends the zlib
    // stream, which takes no input after that.
    void Add(const unsigned char* data, size_t n, bool last) {
        m_Crc = crc32(m_Crc, data, static_cast<uInt>(n));
        m_Z.next_in = const_cast<Bytef*>(data);
        m_Z.avail_in = static_cast<uInt>(n);
        int rc = Z_OK;
        // A completely filled output buffer means zlib may hold more, so the loop goes round
        // again. On the last call it also runs until Z_STREAM_END, because the stream's trailer
        // has to reach the file.
        do {
            m_Z.next_out = m_Out.data();
            m_Z.avail_out = static_cast<uInt>(m_Out.size());
            rc = deflate(&m_Z, last ? Z_FINISH : Z_NO_FLUSH);
            size_t got = m_Out.size() - m_Z.avail_out;
            m_ZipCrc = crc32(m_ZipCrc, m_Out.data(), static_cast<uInt>(got));
            if (std::fwrite(m_Out.data(), 1, got, m_File.get()) != got) throw std::runtime_error("write failed");
        } while (m_Z.avail_out == 0 || (last && rc != Z_STREAM_END));
    }
    // Call it after the final Add, when total_out and both checksums cover the whole stream.
    // `length` is the uncompressed size as the caller knows it. Flushing here turns a late write
    // error into an exception before the file gets its final name.
    Framework::VersionResource Close(std::string name, int64_t length) {
        if (std::fflush(m_File.get()) != 0) throw std::runtime_error("write failed");
        Framework::VersionResource r;
        r.name = std::move(name);
        r.length = length;
        r.hash = static_cast<uint32_t>(m_Crc);
        r.compressedLength = static_cast<int64_t>(m_Z.total_out);
        r.compressedHash = static_cast<uint32_t>(m_ZipCrc);
        return r;
    }

private:
    std::unique_ptr<FILE, int (*)(FILE*)> m_File;
    z_stream m_Z{};
    std::vector<unsigned char> m_Out;
    uLong m_Crc = crc32(0L, Z_NULL, 0), m_ZipCrc = crc32(0L, Z_NULL, 0);
};

// Appends the low `bytes` bytes of `v`, least significant first: Put(out, 0x0102, 2) appends 02
// 01. Higher bytes are dropped silently.
void Put(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace

Framework::ResourcePublisher::Result PublishGeneratedPackage(const fs::path& platformDir, const std::string& name,
                                                             uint32_t entries, uint32_t entrySize) {
    if (entrySize % kBlock != 0 || entrySize > (1u << 30) || entries == 0)
        throw std::runtime_error("entry size must be a multiple of 1 MiB, at most 1 GiB");
    const uint32_t blocks = entrySize / static_cast<uint32_t>(kBlock);
    // The index (docs/resource-packages.md) comes first and holds each entry's CRC: one pass
    // to learn them, a second to write.
    std::vector<uLong> crcs;
    // One generator runs on through all entries, so the checksums depend on the entry order and
    // the write pass must follow the same order.
    Generator first(kSeed);
    for (uint32_t e = 0; e < entries; ++e) {
        uLong crc = crc32(0L, Z_NULL, 0);
        for (uint32_t b = 0; b < blocks; ++b) crc = crc32(crc, first.Next().data(), static_cast<uInt>(kBlock));
        crcs.push_back(crc);
    }
    std::string index;
    Put(index, 0, 2);  // no variant
    std::vector<std::string> names;
    for (uint32_t e = 0; e < entries; ++e) names.push_back(std::to_string(e) + ".bin");
    // Must equal the bytes the loop below appends, as the data offsets are derived from it. A
    // single entry "0.bin" takes 2 + 5 + 8 + 4 + 4 + 4 + 1 = 28 bytes, so the index is 30 long and
    // the data starts at 16 + 30 = 46.
    uint64_t indexSize = 2;
    for (auto& n : names) indexSize += 2 + n.size() + 8 + 4 + 4 + 4 + 1;
    uint64_t offset = 16 + indexSize;
    for (uint32_t e = 0; e < entries; ++e) {
        Put(index, names[e].size(), 2);
        index += names[e];
        Put(index, offset, 8);
        Put(index, entrySize, 4);
        Put(index, entrySize, 4);
        Put(index, crcs[e], 4);
        Put(index, 0, 1);  // stored
        // After the last entry this is the length of the whole uncompressed package, which Close
        // receives below.
        offset += entrySize;
    }
    std::string head = "VSKP";
    Put(head, 1, 4);
    Put(head, entries, 4);
    Put(head, indexSize, 4);
    head += index;

    fs::create_directories(platformDir);
    auto temp = platformDir / (name + ".partial");
    Framework::VersionResource r;
    {
        DeflateFile out(temp);
        out.Add(reinterpret_cast<const unsigned char*>(head.data()), head.size(), false);
        Generator second(kSeed);
        // The product is taken in 64 bits because entries times blocks can exceed 32. Only the
        // final block carries the `last` flag that ends the stream.
        for (uint64_t b = 0, all = uint64_t{entries} * blocks; b < all; ++b)
            out.Add(second.Next().data(), kBlock, b + 1 == all);
        r = out.Close(name, static_cast<int64_t>(offset));
    }
    // The inner scope has closed the file by now. Renaming within one directory means the final
    // name never shows a half-written package.
    fs::rename(temp, platformDir / r.RemoteName());

    Framework::ResourcePublisher::Result p;
    p.list.internalResourceVersion = 1;
    p.list.resources = {r};
    p.listText = p.list.ToJson();
    p.listLength = static_cast<int64_t>(p.listText.size());
    // The list is hashed twice: this value covers the plain text and names the file, while
    // listZipHash covers the compressed bytes that are stored in it.
    p.listHash = Framework::Crc32(p.listText);
    auto zipped = Framework::Deflate(p.listText);
    p.listZipLength = static_cast<int64_t>(zipped.size());
    p.listZipHash = Framework::Crc32(zipped);
    std::ofstream(platformDir / Framework::VersionList::RemoteName(p.listHash), std::ios::binary) << zipped;
    p.written = {r.RemoteName(), Framework::VersionList::RemoteName(p.listHash)};
    return p;
}

}  // namespace Vesk::Dev
