/*
 * Reads string settings from a JSON file, overlays them with environment variables and hands the
 * two keys among them to the ciphers. Loading builds a separate object: the file is parsed first,
 * the environment then overwrites it, and the key checks run on the merged result. Nothing reaches
 * the running program until that object is installed, which replaces the one process-wide instance
 * and pushes its keys on. Each value is stored with its source, so messages can say where a
 * setting came from without showing it.
 */
#include "util/BuildSettings.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "engine/AtomicFile.h"
#include "engine/JsonInput.h"
#include "framework/Log.h"
#include "util/Crypt.h"

namespace Vesk {
namespace {

using Framework::Log;

// A function-local static is built on first use, so code running during static initialisation can
// reach it too.
BuildSettings& CurrentSettings() {
    static BuildSettings settings;
    return settings;
}

// Line and column of a byte offset, for error messages that must not quote the text itself (the
// text around a syntax error may well be a key).
std::string Position(std::string_view text, size_t byte) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Only warns, so a badly shaped key does not stop loading. An absent key passes silently.
void CheckKeyShape(const BuildSettings& s, std::string_view key) {
    auto value = s.Get(key);
    if (!value) return;
    bool ascii = true;
    for (char c : *value) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (!ascii)
        Log::Warning("Build setting '{0}' (from {1}) contains non-ASCII characters; the ciphers read each as '?'.", key,
                     s.SourceOf(key));
    // The length is taken after conversion because that is what the ciphers receive: 15 ASCII
    // letters and a final two-byte "é" are 17 bytes but count as 16, so only the first warning
    // appears.
    size_t n = Crypt::ToAscii(*value).size();
    if (n != 16 && n != 24 && n != 32)
        Log::Warning("Build setting '{0}' (from {1}) has {2} characters; AES needs 16, 24 or 32.", key, s.SourceOf(key),
                     n);
}

}  // namespace

std::optional<std::string> BuildSettings::SystemEnvironment(const char* name) {
    const char* v = std::getenv(name);
    // Treating an empty variable as unset keeps it from wiping out a value the file supplied.
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

BuildSettings BuildSettings::Parse(std::string_view json, const std::string& origin) {
    nlohmann::json doc;
    try {
        doc = Engine::ParseJson(json);
    } catch (const nlohmann::json::parse_error& e) {
        // nlohmann's own message quotes the last token read, which may be a key: report the position only.
        throw BuildSettingsError("Build settings '" + origin + "' are not valid JSON (" +
                                 Position(json, e.byte == 0 ? 0 : e.byte - 1) + ").");
    } catch (const nlohmann::json::exception&) {  // a number beyond a double: its message quotes the text too
        throw BuildSettingsError("Build settings '" + origin + "' are not valid JSON (a number out of range).");
    }
    if (!doc.is_object()) throw BuildSettingsError("Build settings '" + origin + "' must be a JSON object of strings.");
    BuildSettings s;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        // One value of another type rejects the whole file; the message names the key but not the
        // value.
        if (!it.value().is_string())
            throw BuildSettingsError("Build setting '" + it.key() + "' in '" + origin + "' must be a string.");
        s.Set(it.key(), it.value().get<std::string>(), origin);
    }
    return s;
}

BuildSettings BuildSettings::LoadFile(const std::filesystem::path& file) {
    std::error_code ec;
    auto text = Engine::AtomicFile::Read(file, ec);
    if (!text) throw BuildSettingsError("Cannot read build settings '" + file.string() + "': " + ec.message() + ".");
    return Parse(*text, file.string());
}

BuildSettings BuildSettings::Load(const std::filesystem::path& productDir, const EnvLookup& env) {
    auto file = productDir / FileName;
    std::error_code ec;
    BuildSettings s;
    // Only a file that is certainly absent is skipped: one we cannot even look at may hold the key.
    bool exists = std::filesystem::exists(file, ec);
    // exists() clears ec when the file is simply not there, so a set ec means the lookup itself
    // failed. LoadFile then gets to report the problem.
    if (exists || ec) {
        s = LoadFile(file);
        Log::Info("Build settings loaded from '{0}'.", file.string());
    } else {
        Log::Debug("No build settings file at '{0}'.", file.string());
    }
    // Must follow the file load, since Set overwrites, and precede the checks, which should see
    // the final values.
    s.ApplyEnvironment(env);
    CheckKeyShape(s, ABPassWordKey);
    CheckKeyShape(s, NetMsgPassWordKey);
    return s;
}

void BuildSettings::ApplyEnvironment(const EnvLookup& env) {
    // An empty function means no overlay; calling it would throw std::bad_function_call.
    if (!env) return;
    const std::pair<std::string_view, const char*> vars[] = {{ABPassWordKey, ABPassWordEnv},
                                                             {NetMsgPassWordKey, NetMsgPassWordEnv}};
    for (const auto& [key, var] : vars) {
        if (auto v = env(var)) {
            Set(std::string(key), std::move(*v), std::string("environment variable ") + var);
            Log::Debug("Build setting '{0}' taken from the environment ({1}).", key, var);
        }
    }
}

std::optional<std::string> BuildSettings::Get(std::string_view key) const {
    auto it = m_Values.find(key);
    if (it == m_Values.end()) return std::nullopt;
    return it->second;
}

std::string BuildSettings::GetString(std::string_view key, std::string_view fallback) const {
    auto it = m_Values.find(key);
    return it == m_Values.end() ? std::string(fallback) : it->second;
}

void BuildSettings::Set(std::string key, std::string value, std::string source) {
    // This map goes first because the next line moves from key. Writing both together keeps their
    // key sets equal.
    m_Sources.insert_or_assign(key, std::move(source));
    m_Values.insert_or_assign(std::move(key), std::move(value));
}

std::string BuildSettings::SourceOf(std::string_view key) const {
    auto it = m_Sources.find(key);
    return it == m_Sources.end() ? std::string() : it->second;
}

void BuildSettings::ApplyToCrypt() const {
    auto ab = Get(ABPassWordKey);
    auto net = Get(NetMsgPassWordKey);
    Crypt::SetABPassWord(ab.value_or(std::string()));
    // Falls back on presence, not content: a network key that was set is passed on as it stands.
    Crypt::SetNetMsgPassWord(net ? *net : ab.value_or(std::string()));
    if (ab)
        Log::Info("Script key configured (from {0}).", SourceOf(ABPassWordKey));
    else
        Log::Info("No script key configured; only plain scripts can be loaded.");
}

const BuildSettings& BuildSettings::Current() { return CurrentSettings(); }

void BuildSettings::Install(BuildSettings settings) {
    // Replaces the whole set without merging. References from Current() stay valid and see the new
    // values, as the object itself remains.
    CurrentSettings() = std::move(settings);
    CurrentSettings().ApplyToCrypt();
}

}  // namespace Vesk
