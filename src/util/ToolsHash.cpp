/*
 * Computes MD5 digests of strings, streams and files through one OpenSSL context per thread. A
 * hash is a Begin, any number of Update calls and an End, and that sequence must finish before
 * another starts on the same thread, because they share the context. Strings are hashed as UTF-16
 * code units, streams and files as raw bytes.
 */
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <openssl/evp.h>

#include "util/Tools.h"
#include "util/ToolsPaths.h"

namespace Vesk {
namespace {

// One MD5 context per thread, fetched once: a short string costs no allocation and no lookup.
class Md5 {
public:
    using Digest = std::array<uint8_t, 16>;

    static Md5& ForThread() {
        thread_local Md5 md5;
        return md5;
    }
    // A fetch or allocation that failed in the constructor is noticed here, so each later hash on
    // that thread throws as well. Initialising again also discards whatever an interrupted hash
    // left in the context.
    void Begin() {
        if (!m_Md || !m_Ctx || EVP_DigestInit_ex2(m_Ctx, m_Md, nullptr) != 1) Fail();
    }
    void Update(const void* data, size_t size) {
        // Empty input skips OpenSSL, so the null pointer an empty view may carry is never passed
        // on.
        if (size > 0 && EVP_DigestUpdate(m_Ctx, data, size) != 1) Fail();
    }
    Digest End() {
        Digest d{};
        unsigned int n = 0;
        if (EVP_DigestFinal_ex(m_Ctx, d.data(), &n) != 1 || n != d.size()) Fail();
        return d;
    }

private:
    Md5() : m_Md(EVP_MD_fetch(nullptr, "MD5", nullptr)), m_Ctx(EVP_MD_CTX_new()) {}
    ~Md5() {
        EVP_MD_CTX_free(m_Ctx);
        EVP_MD_free(m_Md);
    }
    [[noreturn]] static void Fail() { throw std::runtime_error("MD5 is not available from OpenSSL"); }
    EVP_MD* m_Md;
    EVP_MD_CTX* m_Ctx;
};

std::u16string Hex(std::span<const uint8_t> bytes) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string out(bytes.size() * 2, u'0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // High nibble first, and two digits even for small values: 0x0A becomes "0A".
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 0x0F];
    }
    return out;
}

Md5::Digest Utf16Digest(std::u16string_view str) {
    Md5& md5 = Md5::ForThread();
    md5.Begin();
    // The digest is defined over little-endian units, so "A" is hashed as the bytes 41 00 on
    // either kind of machine.
    if constexpr (std::endian::native == std::endian::little) {
        md5.Update(str.data(), str.size() * 2);
    } else {
        for (char16_t c : str) {
            const uint8_t le[2] = {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>(c >> 8)};
            md5.Update(le, 2);
        }
    }
    return md5.End();
}

}  // namespace

std::u16string Tools::MD5_Stream(std::istream& stream) {
    Md5& md5 = Md5::ForThread();
    md5.Begin();
    std::vector<char> buffer(64 * 1024);
    while (stream) {
        stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets the fail bit, yet its bytes still count:
        // 65537 bytes arrive as 65536 and then 1.
        md5.Update(buffer.data(), static_cast<size_t>(stream.gcount()));
    }
    // Reaching the end sets eof and fail but not bad, so this separates a real read error from a
    // normal finish.
    if (stream.bad()) throw std::runtime_error("the stream could not be read to its end");
    const auto digest = md5.End();
    return Hex(digest);
}

// Open and read failures come back as message text in place of the 32 hex digits, while a path
// refused by ToolsPaths throws.
std::u16string Tools::MD5_File(std::u16string_view filePath) {
    const std::filesystem::path path = ToolsPaths::Readable(filePath);
    std::error_code ec;
    // On POSIX systems opening a directory for reading can succeed, so it is caught before the
    // stream is tried.
    if (std::filesystem::is_directory(path, ec))
        return Utf::ToUtf16("Could not open file '" + path.string() + "': " + std::strerror(EISDIR));
    std::ifstream in(path, std::ios::binary);
    if (!in) return Utf::ToUtf16("Could not open file '" + path.string() + "': " + std::strerror(errno));
    try {
        return MD5_Stream(in);
    } catch (const std::runtime_error&) {
        return Utf::ToUtf16("Could not read file '" + path.string() + "': " + std::strerror(errno));
    }
}

std::vector<uint8_t> Tools::MD5_bytes(std::u16string_view str) {
    const auto digest = Utf16Digest(str);
    return {digest.begin(), digest.end()};
}

std::u16string Tools::MD5_16bit(std::u16string_view str) {
    const auto digest = Utf16Digest(str);
    // Takes bytes 4 to 11, which are characters 9 to 24 of the full hex form, giving 16
    // characters.
    return Hex(std::span(digest).subspan(4, 8));
}

}  // namespace Vesk
