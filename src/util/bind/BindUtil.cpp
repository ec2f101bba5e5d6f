/*
 * Publishes the Crypt functions to Lua as the static table Vesk.Crypt and joins that step with
 * BindTools behind one entry point, BindUtil. A script call has its arguments converted by the
 * binding, runs the matching Crypt function and hands the result back as a new Lua value. The two
 * passwords and LuaHeadName are static properties, so a value a script assigns is shared with the
 * C++ side.
 */
#include "util/bind/BindUtil.h"

#include "lua/runtime/Lua.h"
#include "util/Crypt.h"
#include "util/bind/BindTools.h"

namespace Vesk {

namespace {

// Lua strings are immutable, so the operations that transform a caller's buffer in place
// return the transformed copy instead. AESEncrypt takes the bytes of the Lua string as they
// are; AESEncryptText is the text form (non-ASCII characters become '?').
void BindCrypt(LuaEnv& env) {
    using Bytes = Crypt::Bytes;
    // The lambda's parameter type decides which form of AESEncrypt runs: Bytes for the raw form,
    // string_view for the text form. Functions that work on a buffer take it by value, so each
    // call has its own copy to change or move from. LuaHeadName is a plain variable and needs a
    // lambda pair; its getter returns a copy.
    LuaStatics(env, "Vesk.Crypt")
        .StaticProperty("ABPassWord", &Crypt::GetABPassWord, &Crypt::SetABPassWord)
        .StaticProperty("NetMsgPassWord", &Crypt::GetNetMsgPassWord, &Crypt::SetNetMsgPassWord)
        .StaticProperty(
            "LuaHeadName", [] { return Crypt::LuaHeadName; },
            [](std::string value) { Crypt::LuaHeadName = std::move(value); })
        .StaticFunction("AESEncrypt",
                        [](const Bytes& data, std::string_view password) { return Crypt::AESEncrypt(data, password); })
        .StaticFunction("AESEncryptText", [](std::string_view data,
                                             std::string_view password) { return Crypt::AESEncrypt(data, password); })
        .StaticFunction("AESDecrypt",
                        [](const Bytes& data, std::string_view password) { return Crypt::AESDecrypt(data, password); })
        .StaticFunction("EnMD5", &Crypt::EnMD5)
        .StaticFunction("HasLuaHead", [](const Bytes& b) { return Crypt::HasLuaHead(b); })
        .StaticFunction("EncryptLuaScripts", [](Bytes b) { return Crypt::EncryptLuaScripts(std::move(b)); })
        .StaticFunction("DecryptLuaScripts", [](Bytes b) { return Crypt::DecryptLuaScripts(std::move(b)); })
        .StaticFunction("EncryptLuaScripts2", [](Bytes b) { return Crypt::EncryptLuaScripts2(b); })
        .StaticFunction("DecryptLuaScripts2", [](Bytes b) { return Crypt::DecryptLuaScripts2(std::move(b)); })
        .StaticFunction("EncryptLuaScriptsStr", &Crypt::EncryptLuaScriptsStr)
        .StaticFunction("DecryptLuaScriptsStr", &Crypt::DecryptLuaScriptsStr)
        .StaticFunction("TextEncrypt2", [](Bytes data, std::string_view key) { return Crypt::TextEncrypt2(data, key); })
        .StaticFunction("TextDecrypt2", [](Bytes data, std::string_view key) { return Crypt::TextDecrypt2(data, key); })
        .StaticFunction("ToAscii", &Crypt::ToAscii);
}

}  // namespace

// Each binder takes the LuaEnv by reference, the signature a further one needs to join this list.
void BindUtil(LuaEnv& env) { RegisterAll(env, {BindCrypt, BindTools}); }

}  // namespace Vesk
