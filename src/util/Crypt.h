#pragma once
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Vesk {

// Raised by every failing cipher operation (bad key length, bad padding, a missing key, ...).
class CryptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Byte-level ciphers and a digest: AES-ECB with PKCS#7 padding, a repeating-key XOR, MD5, and the
// encrypted script format (the marker `LuaHeadName` followed by the AES or XOR form of the script).
//
// Keys and text are taken as ASCII: every character outside ASCII counts as one '?'. AES primitives
// run on OpenSSL's EVP API with one cipher context per thread, so repeated calls cost no allocation
// and no key schedule when the key does not change.
//
// Operations whose buffer may come back "unchanged" take it by value and move it through, so a
// caller that moves its buffer in gets the very same storage back.
class Crypt {
public:
    using Bytes = std::vector<uint8_t>;

    Crypt() = delete;

    // Marker at the start of every encrypted script.
    static inline std::string LuaHeadName = "_kelgame_";

    // Key of the encrypted script format (AES and XOR); empty until the build settings supply one.
    static const std::string& GetABPassWord();
    static void SetABPassWord(std::string value);
    // Key that Lua uses for its network messages; the host itself never reads it.
    static const std::string& GetNetMsgPassWord();
    static void SetNetMsgPassWord(std::string value);

    // AES-ECB/PKCS#7 of the ASCII bytes of `Data` (non-ASCII characters become '?').
    static Bytes AESEncrypt(std::string_view Data, std::string_view password);
    // AES-ECB/PKCS#7 of all bytes; the key (ASCII bytes of `password`) must be 16, 24 or 32 bytes
    // long and selects AES-128, -192 or -256. The result is a non-zero multiple of 16 bytes.
    static Bytes AESEncrypt(std::span<const uint8_t> toEncryptArray, std::string_view password);
    // The inverse; fails on a length that is not a non-zero multiple of 16 or on bad padding.
    static Bytes AESDecrypt(std::span<const uint8_t> toEncryptArray, std::string_view password);

    // MD5 of the UTF-8 bytes of `text` as 32 upper-case hexadecimal digits.
    static std::string EnMD5(std::string_view text);

    // True when `bytes` is longer than the marker and begins with it.
    static bool HasLuaHead(std::span<const uint8_t> bytes);

    // AES variant of the script format. A buffer that already carries the marker comes back as it is.
    static Bytes EncryptLuaScripts(Bytes bytes);
    // Plain script of an AES-variant script; a buffer without the marker comes back as it is.
    static Bytes DecryptLuaScripts(Bytes bytes);
    // XOR variant. Leaves `bytes` itself XORed with the key (a buffer carrying the marker is left
    // alone and a copy of it is returned).
    static Bytes EncryptLuaScripts2(Bytes& bytes);
    // Plain script of an XOR-variant script; a buffer without the marker comes back as it is.
    static Bytes DecryptLuaScripts2(Bytes bytes);
    // ASCII text through EncryptLuaScripts2 / DecryptLuaScripts2 and back to text.
    static std::string EncryptLuaScriptsStr(std::string_view str);
    static std::string DecryptLuaScriptsStr(std::string_view str);

    // XORs `data` in place with the ASCII bytes of `secretKey`, repeated; returns `data`.
    // An empty key is an error unless `data` is empty.
    static Bytes& TextEncrypt2(Bytes& data, std::string_view secretKey);
    static Bytes& TextDecrypt2(Bytes& data, std::string_view secretKey);
    static void Xor(std::span<uint8_t> data, std::span<const uint8_t> key);

    // ASCII encoding as the ciphers see text: one '?' per non-ASCII character of UTF-8 input (a
    // malformed byte counts as one character).
    static std::string ToAscii(std::string_view text);
};

}  // namespace Vesk
