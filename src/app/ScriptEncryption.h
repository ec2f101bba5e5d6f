#pragma once
// The script encryption choice shared by `vesk pack` and `vesk build-resources`.
#include <string>
#include <vector>

#include "lua/ScriptPack.h"

namespace Vesk::App {

// The --encrypt choices.
inline const std::vector<std::string> kScriptEncryptions{"aes", "xor", "none"};

// Installs the build settings (the product's file when `productDir` is set, then the environment)
// and checks that they hold a key usable for `encryption`; logs why not and returns false.
// Nothing to check for "none".
bool PrepareScriptKey(const std::string& encryption, const std::string& productDir);

// One script's bytes in the chosen format.
ScriptPack::Bytes EncryptScript(const std::string& encryption, ScriptPack::Bytes bytes);

}  // namespace Vesk::App
