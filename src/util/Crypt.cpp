#include "util/Crypt.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <string>

namespace Vesk {
namespace {

std::string g_ABPassWord;
std::string g_NetMsgPassWord;

// EVP lengths are int; larger buffers go through in slices of whole blocks.
constexpr size_t kMaxSlice = size_t{1} << 30;

[[noreturn]] void Fail(const std::string& message) {
    // Leave no stale entries behind for unrelated OpenSSL users on this thread.
    ERR_clear_error();
    throw CryptError(message);
}

// The three AES-ECB ciphers, fetched from the default provider once per process.
struct Ciphers {
    EVP_CIPHER* aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    EVP_CIPHER* aes192 = EVP_CIPHER_fetch(nullptr, "AES-192-ECB", nullptr);
    EVP_CIPHER* aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    ~Ciphers() {
        EVP_CIPHER_free(aes128);
        EVP_CIPHER_free(aes192);
        EVP_CIPHER_free(aes256);
    }
    const EVP_CIPHER* ForKeyLength(size_t length) const {
        const EVP_CIPHER* c = nullptr;
        switch (length) {
            case 16: c = aes128; break;
            case 24: c = aes192; break;
            case 32: c = aes256; break;
            default: Fail("AES key must be 16, 24 or 32 bytes long, got " + std::to_string(length));
        }
        if (c == nullptr) Fail("AES-ECB is not available from the OpenSSL default provider");
        return c;
    }
};

const Ciphers& GetCiphers() {
    static const Ciphers ciphers;
    return ciphers;
}

// One cipher context per direction and thread. The last key is remembered so that a run of calls
// with the same key skips both the context reset and the key schedule. Decryption runs without
// EVP's padding handling (we strip PKCS#7 ourselves), so output never lags input by a block and
// the script path can decrypt in place.
class CipherContext {
public:
    explicit CipherContext(int encrypt) : m_Encrypt(encrypt) {}
    ~CipherContext() { EVP_CIPHER_CTX_free(m_Ctx); }
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;

    EVP_CIPHER_CTX* Begin(std::span<const uint8_t> key) {
        const EVP_CIPHER* cipher = GetCiphers().ForKeyLength(key.size());
        if (m_Ctx == nullptr) {
            m_Ctx = EVP_CIPHER_CTX_new();
            if (m_Ctx == nullptr) Fail("out of memory creating an AES context");
        }
        bool same = m_Valid && cipher == m_Cipher && key.size() == m_KeyLength &&
                    std::equal(key.begin(), key.end(), m_Key.begin());
        int ok = same ? EVP_CipherInit_ex2(m_Ctx, nullptr, nullptr, nullptr, m_Encrypt, nullptr)
                      : EVP_CipherInit_ex2(m_Ctx, cipher, key.data(), nullptr, m_Encrypt, nullptr);
        if (ok != 1) {
            m_Valid = false;
            Fail("AES context initialisation failed");
        }
        if (!same) {
            EVP_CIPHER_CTX_set_padding(m_Ctx, m_Encrypt);
            m_Cipher = cipher;
            m_KeyLength = key.size();
            std::copy(key.begin(), key.end(), m_Key.begin());
            m_Valid = true;
        }
        return m_Ctx;
    }

    // Forces a fresh key schedule next time (after a failure left the context in doubt).
    void Invalidate() { m_Valid = false; }

private:
    int m_Encrypt;
    EVP_CIPHER_CTX* m_Ctx = nullptr;
    const EVP_CIPHER* m_Cipher = nullptr;
    std::array<uint8_t, 32> m_Key{};
    size_t m_KeyLength = 0;
    bool m_Valid = false;
};

CipherContext& EncryptContext() {
    thread_local CipherContext ctx(1);
    return ctx;
}
CipherContext& DecryptContext() {
    thread_local CipherContext ctx(0);
    return ctx;
}

std::span<const uint8_t> AsBytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Key bytes as the ciphers see them: ASCII, one '?' per other character. Plain ASCII keys (the
// normal case) are used as they stand without a copy.
struct AsciiKey {
    explicit AsciiKey(std::string_view password) {
        bool ascii =
            std::all_of(password.begin(), password.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii) {
            bytes = AsBytes(password);
        } else {
            storage = Crypt::ToAscii(password);
            bytes = AsBytes(storage);
        }
    }
    std::string storage;
    std::span<const uint8_t> bytes;
};

// Encrypts `in` into `out`, which must have room for in.size() + 16 bytes; returns the length.
size_t AesEncryptInto(std::span<const uint8_t> in, uint8_t* out, std::span<const uint8_t> key) {
    CipherContext& cc = EncryptContext();
    EVP_CIPHER_CTX* ctx = cc.Begin(key);
    size_t written = 0;
    for (size_t pos = 0; pos < in.size(); pos += kMaxSlice) {
        int len = 0;
        size_t slice = std::min(kMaxSlice, in.size() - pos);
        if (EVP_EncryptUpdate(ctx, out + written, &len, in.data() + pos, static_cast<int>(slice)) != 1) {
            cc.Invalidate();
            Fail("AES encryption failed");
        }
        written += static_cast<size_t>(len);
    }
    int len = 0;
    if (EVP_EncryptFinal_ex(ctx, out + written, &len) != 1) {
        cc.Invalidate();
        Fail("AES encryption failed");
    }
    return written + static_cast<size_t>(len);
}

void CheckCiphertextLength(size_t length) {
    if (length == 0) Fail("AES ciphertext is empty; at least one 16-byte block is expected");
    if (length % 16 != 0) Fail("AES ciphertext length " + std::to_string(length) + " is not a multiple of 16");
}

// Length of the plain text once the PKCS#7 padding at the end of `plain` is stripped.
size_t StripPadding(const uint8_t* plain, size_t length) {
    uint8_t pad = plain[length - 1];
    bool ok = pad >= 1 && pad <= 16;
    for (size_t i = 1; ok && i <= pad; ++i) ok = plain[length - i] == pad;
    if (!ok) Fail("AES decryption failed: bad padding (wrong key or corrupted data)");
    return length - pad;
}

// Decrypts whole blocks from `in` to `out`, which are either disjoint or equal.
void AesDecryptBlocks(EVP_CIPHER_CTX* ctx, const uint8_t* in, size_t length, uint8_t* out) {
    for (size_t pos = 0; pos < length; pos += kMaxSlice) {
        int len = 0;
        size_t slice = std::min(kMaxSlice, length - pos);
        if (EVP_DecryptUpdate(ctx, out + pos, &len, in + pos, static_cast<int>(slice)) != 1 ||
            static_cast<size_t>(len) != slice) {
            DecryptContext().Invalidate();
            Fail("AES decryption failed");
        }
    }
}

// Decrypts `in` into `out` (room for inLength bytes, disjoint from `in`); returns the plain length.
size_t AesDecryptInto(const uint8_t* in, size_t inLength, uint8_t* out, std::span<const uint8_t> key) {
    EVP_CIPHER_CTX* ctx = DecryptContext().Begin(key);
    CheckCiphertextLength(inLength);
    AesDecryptBlocks(ctx, in, inLength, out);
    return StripPadding(out, inLength);
}

// Decrypts the ciphertext at data + offset so that the plain text starts at data; returns its
// length. Works a cache-sized chunk at a time: decrypt in place, then slide the still-hot chunk
// down, so the whole script is read and written about once.
size_t AesDecryptShifted(uint8_t* data, size_t offset, size_t length, std::span<const uint8_t> key) {
    constexpr size_t kChunk = 32 * 1024;
    EVP_CIPHER_CTX* ctx = DecryptContext().Begin(key);
    CheckCiphertextLength(length);
    for (size_t pos = 0; pos < length; pos += kChunk) {
        size_t n = std::min(kChunk, length - pos);
        AesDecryptBlocks(ctx, data + offset + pos, n, data + offset + pos);
        if (offset != 0) std::memmove(data + pos, data + offset + pos, n);
    }
    return StripPadding(data, length);
}

const std::string& ScriptKey() {
    if (g_ABPassWord.empty())
        Fail(
            "no script key configured: set \"ABPassWord\" in the product's BuildSettings.json or the "
            "VESK_AB_PASSWORD environment variable");
    return g_ABPassWord;
}

Crypt::Bytes MarkerBytes() {
    std::string marker = Crypt::ToAscii(Crypt::LuaHeadName);
    return Crypt::Bytes(marker.begin(), marker.end());
}

}  // namespace

const std::string& Crypt::GetABPassWord() { return g_ABPassWord; }
void Crypt::SetABPassWord(std::string value) { g_ABPassWord = std::move(value); }
const std::string& Crypt::GetNetMsgPassWord() { return g_NetMsgPassWord; }
void Crypt::SetNetMsgPassWord(std::string value) { g_NetMsgPassWord = std::move(value); }

std::string Crypt::ToAscii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // One '?' per well-formed multi-byte sequence; a stray byte is a character of its own.
        size_t need = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
        size_t n = 1;
        if (need != 0 && i + need < text.size()) {
            bool ok = true;
            for (size_t k = 1; k <= need; ++k) {
                if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
            }
            if (ok) n = need + 1;
        }
        out.push_back('?');
        i += n;
    }
    return out;
}

Crypt::Bytes Crypt::AESEncrypt(std::string_view Data, std::string_view password) {
    std::string ascii = ToAscii(Data);
    return AESEncrypt(AsBytes(ascii), password);
}

Crypt::Bytes Crypt::AESEncrypt(std::span<const uint8_t> toEncryptArray, std::string_view password) {
    AsciiKey key(password);
    GetCiphers().ForKeyLength(key.bytes.size());
    Bytes out(toEncryptArray.size() + 16);
    out.resize(AesEncryptInto(toEncryptArray, out.data(), key.bytes));
    return out;
}

Crypt::Bytes Crypt::AESDecrypt(std::span<const uint8_t> toEncryptArray, std::string_view password) {
    AsciiKey key(password);
    GetCiphers().ForKeyLength(key.bytes.size());
    CheckCiphertextLength(toEncryptArray.size());
    Bytes out(toEncryptArray.size());
    out.resize(AesDecryptInto(toEncryptArray.data(), toEncryptArray.size(), out.data(), key.bytes));
    return out;
}

std::string Crypt::EnMD5(std::string_view text) {
    struct Md5 {
        EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
        ~Md5() { EVP_MD_free(md); }
    };
    static const Md5 md5;
    struct Context {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ~Context() { EVP_MD_CTX_free(ctx); }
    };
    thread_local Context context;
    if (md5.md == nullptr) Fail("MD5 is not available from the OpenSSL default provider");
    if (context.ctx == nullptr) Fail("out of memory creating an MD5 context");

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    bool ok = EVP_DigestInit_ex2(context.ctx, md5.md, nullptr) == 1;
    for (size_t pos = 0; ok && pos < text.size(); pos += kMaxSlice)
        ok = EVP_DigestUpdate(context.ctx, text.data() + pos, std::min(kMaxSlice, text.size() - pos)) == 1;
    ok = ok && EVP_DigestFinal_ex(context.ctx, digest, &length) == 1;
    if (!ok) Fail("MD5 digest failed");

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex(length * 2, '0');
    for (unsigned int i = 0; i < length; ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    return hex;
}

bool Crypt::HasLuaHead(std::span<const uint8_t> bytes) {
    const std::string& head = LuaHeadName;
    bool ascii = std::all_of(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        return bytes.size() > head.size() && std::memcmp(bytes.data(), head.data(), head.size()) == 0;
    }
    std::string marker = ToAscii(head);
    return bytes.size() > marker.size() && std::memcmp(bytes.data(), marker.data(), marker.size()) == 0;
}

Crypt::Bytes Crypt::EncryptLuaScripts(Bytes bytes) {
    if (HasLuaHead(bytes)) return bytes;
    AsciiKey key(ScriptKey());
    GetCiphers().ForKeyLength(key.bytes.size());
    Bytes out = MarkerBytes();
    size_t m = out.size();
    out.resize(m + bytes.size() + 16);
    out.resize(m + AesEncryptInto(bytes, out.data() + m, key.bytes));
    return out;
}

Crypt::Bytes Crypt::DecryptLuaScripts(Bytes bytes) {
    if (!HasLuaHead(bytes)) return bytes;
    AsciiKey key(ScriptKey());
    GetCiphers().ForKeyLength(key.bytes.size());
    size_t m = ToAscii(LuaHeadName).size();
    CheckCiphertextLength(bytes.size() - m);
    // The buffer is ours: decrypting it in place spares an allocation the size of the script.
    bytes.resize(AesDecryptShifted(bytes.data(), m, bytes.size() - m, key.bytes));
    return bytes;
}

Crypt::Bytes Crypt::EncryptLuaScripts2(Bytes& bytes) {
    if (HasLuaHead(bytes)) return bytes;
    TextEncrypt2(bytes, bytes.empty() ? g_ABPassWord : ScriptKey());
    Bytes out = MarkerBytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

Crypt::Bytes Crypt::DecryptLuaScripts2(Bytes bytes) {
    if (!HasLuaHead(bytes)) return bytes;
    AsciiKey key(ScriptKey());
    size_t m = ToAscii(LuaHeadName).size();
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(m));
    Xor(bytes, key.bytes);
    return bytes;
}

std::string Crypt::EncryptLuaScriptsStr(std::string_view str) {
    std::string ascii = ToAscii(str);
    Bytes bytes(ascii.begin(), ascii.end());
    Bytes out = EncryptLuaScripts2(bytes);
    std::string text(out.begin(), out.end());
    for (char& c : text)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return text;
}

std::string Crypt::DecryptLuaScriptsStr(std::string_view str) {
    std::string ascii = ToAscii(str);
    Bytes out = DecryptLuaScripts2(Bytes(ascii.begin(), ascii.end()));
    std::string text(out.begin(), out.end());
    for (char& c : text)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return text;
}

Crypt::Bytes& Crypt::TextEncrypt2(Bytes& data, std::string_view secretKey) {
    AsciiKey key(secretKey);
    Xor(data, key.bytes);
    return data;
}

Crypt::Bytes& Crypt::TextDecrypt2(Bytes& data, std::string_view secretKey) { return TextEncrypt2(data, secretKey); }

void Crypt::Xor(std::span<uint8_t> data, std::span<const uint8_t> key) {
    if (data.empty()) return;
    if (key.empty()) Fail("XOR key is empty");
    const size_t k = key.size();
    size_t i = 0;
    // Whole key periods first: the inner loop has a fixed trip count and vectorises.
    for (; i + k <= data.size(); i += k)
        for (size_t j = 0; j < k; ++j) data[i + j] ^= key[j];
    for (size_t j = 0; i < data.size(); ++i, ++j) data[i] ^= key[j];
}

}  // namespace Vesk
