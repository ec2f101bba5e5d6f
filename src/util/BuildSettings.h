#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Vesk {

// A build-settings file that cannot be read or is not a JSON object of strings.
class BuildSettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Settings fixed by the build rather than by the player: the script and network-message keys of
// `Crypt`, Java class names and the like. They come from the product's build-settings file (a flat
// JSON object of strings) and from the environment, which wins over the file, so a CI job can inject
// a key without writing it to disk. Values are never logged: a key is a secret.
class BuildSettings {
public:
    static constexpr std::string_view FileName = "BuildSettings.json";
    static constexpr std::string_view ABPassWordKey = "ABPassWord";
    static constexpr std::string_view NetMsgPassWordKey = "NetMsgPassWord";
    static constexpr const char* ABPassWordEnv = "VESK_AB_PASSWORD";
    static constexpr const char* NetMsgPassWordEnv = "VESK_NETMSG_PASSWORD";

    // Looks an environment variable up; nothing when it is unset or empty.
    using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
    static std::optional<std::string> SystemEnvironment(const char* name);

    // <productDir>/BuildSettings.json when it exists, then the environment. Throws
    // BuildSettingsError when the file exists but cannot be read or parsed.
    static BuildSettings Load(const std::filesystem::path& productDir, const EnvLookup& env = SystemEnvironment);
    // One settings file; a missing file is an error here.
    static BuildSettings LoadFile(const std::filesystem::path& file);
    // Settings from JSON text; `origin` names the text in error messages.
    static BuildSettings Parse(std::string_view json, const std::string& origin);

    // Overlays the keys that have environment variables (VESK_AB_PASSWORD, VESK_NETMSG_PASSWORD).
    void ApplyEnvironment(const EnvLookup& env = SystemEnvironment);

    std::optional<std::string> Get(std::string_view key) const;
    std::string GetString(std::string_view key, std::string_view fallback = {}) const;
    bool Has(std::string_view key) const { return m_Values.find(key) != m_Values.end(); }
    void Set(std::string key, std::string value, std::string source = "code");
    // Where a value came from ("environment", the file's path, ...), for diagnostics.
    std::string SourceOf(std::string_view key) const;
    size_t Size() const { return m_Values.size(); }

    // Gives `Crypt` its two keys. NetMsgPassWord defaults to ABPassWord; an absent ABPassWord leaves
    // the script key empty, so plain scripts still load and encrypted ones fail with a clear error.
    void ApplyToCrypt() const;

    // The settings of the running program: empty until Install, which also applies them to Crypt.
    static const BuildSettings& Current();
    static void Install(BuildSettings settings);

private:
    std::map<std::string, std::string, std::less<>> m_Values;
    std::map<std::string, std::string, std::less<>> m_Sources;
};

}  // namespace Vesk
