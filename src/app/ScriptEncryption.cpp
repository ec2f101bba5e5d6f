/*
 * Checks that a usable script key is configured, then encodes scripts one at a time with the
 * chosen method. PrepareScriptKey has to succeed before EncryptScript is used with "aes" or "xor",
 * because it installs the build settings process-wide.
 */
#include "app/ScriptEncryption.h"

#include <filesystem>

#include "framework/Log.h"
#include "util/BuildSettings.h"
#include "util/Crypt.h"

namespace Vesk::App {

using Framework::Log;

bool PrepareScriptKey(const std::string& encryption, const std::string& productDir) {
    if (encryption == "none") return true;
    BuildSettings settings;
    if (productDir.empty()) {
        settings.ApplyEnvironment();
    } else {
        if (!std::filesystem::is_directory(productDir)) {
            Log::Error("Product directory '{0}' does not exist.", productDir);
            return false;
        }
        settings = BuildSettings::Load(productDir);
    }
    // Installed before the key is asked for, since Crypt takes no settings argument.
    BuildSettings::Install(settings);
    const std::string& key = Crypt::GetABPassWord();
    if (key.empty()) {
        Log::Error("--encrypt {0} needs a script key: set \"ABPassWord\" in {1} or the {2} environment variable.",
                   encryption,
                   productDir.empty()
                       ? std::string("the product's ") + std::string(BuildSettings::FileName) + " (--product DIR)"
                       : (std::filesystem::path(productDir) / BuildSettings::FileName).string(),
                   BuildSettings::ABPassWordEnv);
        return false;
    }
    // The length is counted after the ASCII conversion. AES keys have 16, 24 or 32 bytes; for
    // "xor" a key that is not empty is enough.
    size_t n = Crypt::ToAscii(key).size();
    if (encryption == "aes" && n != 16 && n != 24 && n != 32) {
        Log::Error("--encrypt aes needs a script key of 16, 24 or 32 characters; the configured one has {0}.", n);
        return false;
    }
    return true;
}

ScriptPack::Bytes EncryptScript(const std::string& encryption, ScriptPack::Bytes bytes) {
    if (encryption == "aes") return Crypt::EncryptLuaScripts(std::move(bytes));
    if (encryption == "xor") return Crypt::EncryptLuaScripts2(bytes);
    // "none", like a name not handled above, returns the bytes unchanged.
    return bytes;
}

}  // namespace Vesk::App
