#pragma once
// The one place where the script loader reaches the cipher of encrypted scripts.
#include <cstdint>
#include <vector>

#if __has_include("util/Crypt.h")
#include "util/Crypt.h"
#define VESK_SCRIPT_CIPHER 1
#endif

namespace Vesk {

// Plain bytes of a script read from any location: an encrypted script is decrypted (a wrong
// key or a damaged file raises the cipher's error), a plain one is returned as read.
inline std::vector<uint8_t> DecryptScriptBytes(std::vector<uint8_t> bytes) {
#ifdef VESK_SCRIPT_CIPHER
    return Crypt::DecryptLuaScripts(bytes);
#else
    return bytes;
#endif
}

}  // namespace Vesk
