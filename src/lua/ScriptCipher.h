#pragma once
// The one place where the script loader reaches the cipher of encrypted scripts.
#include <cstdint>
#include <vector>

#include "util/Crypt.h"

namespace Vesk {

// Plain bytes of a script read from any location: an encrypted script is decrypted (a wrong
// key or a damaged file raises the cipher's error), a plain one is returned as read.
inline std::vector<uint8_t> DecryptScriptBytes(std::vector<uint8_t> bytes) {
    return Crypt::DecryptLuaScripts(std::move(bytes));
}

}  // namespace Vesk
