// Script decryption of arbitrary bytes: must never crash, leak or read out of bounds. Failures
// are CryptError exceptions; anything that decrypts must re-encrypt to the same script.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "util/Crypt.h"

using Vesk::Crypt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool init = [] {
        Crypt::SetABPassWord("fuzz-key-16chars");
        return true;
    }();
    (void)init;
    Crypt::Bytes input(data, data + size);

    try {
        Crypt::Bytes plain = Crypt::DecryptLuaScripts(input);
        if (Crypt::HasLuaHead(input)) {
            // Valid ciphertext: encrypting the plain script again gives the input back (ECB is
            // deterministic), unless the plain text itself starts with the marker.
            if (!Crypt::HasLuaHead(plain) && Crypt::EncryptLuaScripts(plain) != input) std::abort();
        } else if (plain != input) {
            std::abort();
        }
    } catch (const Vesk::CryptError&) {
    }

    try {
        Crypt::Bytes plain = Crypt::DecryptLuaScripts2(input);
        if (Crypt::HasLuaHead(input)) {
            if (plain.size() != input.size() - Crypt::LuaHeadName.size()) std::abort();
            if (!Crypt::HasLuaHead(plain) && Crypt::EncryptLuaScripts2(plain) != input) std::abort();
        } else if (plain != input) {
            std::abort();
        }
    } catch (const Vesk::CryptError&) {
    }
    return 0;
}
