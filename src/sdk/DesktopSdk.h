#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sdk/JavaInterop.h"

namespace Vesk {

// Plays the SDK's Java bridge and device-tool classes on the desktop, from a configuration file
// (docs/sdk.md). It answers "getSdkTypeStr", "callSDKFun" (information keys, fixed answers per
// function, a simulated rewarded advert) and the device tool's getters, and sends messages to
// the object and method the host registered.
class DesktopSdk : public ISdkBridgeClass, public IDeviceToolClass {
public:
    static constexpr const char* FileName = "sdk.json";

    struct Config {
        std::string sdkType = "editor";
        std::map<std::string, std::string> info;  // SDK_GET_INFO answers by key
        std::map<int, std::string> functions;     // fixed answers of other functions
        std::string countryCode = "unknown";
        std::string androidId;
        bool rewardAdAvailable = true;  // a load succeeds
        // Sent once the host has registered: (frames to wait after that, message text).
        std::vector<std::pair<int, std::string>> messages;
    };
    // Throws std::runtime_error naming `origin` for bad JSON or wrong member types.
    static Config Parse(const std::string& text, const std::string& origin);

    explicit DesktopSdk(Config config);

    void initVantorMethodName(const std::string& objectName, const std::string& methodName) override;
    std::string getSdkTypeStr() override;
    std::string callSDKFun(int ntype, const std::string& param) override;
    std::string GetCountryCode() override;
    std::string GetAndroidID() override;

    // Sends a message now (or once the host has registered where messages go).
    void SendMessage(const std::string& message);

    // One message as the file or the command line gives it: JSON text or object, or
    // {"afterFrames": N, "message": ...} to send it N frames after the host registered.
    static std::pair<int, std::string> ParseMessage(const nlohmann::json& m);
    // Messages given on the command line (JSON text each), sent after the file's own.
    static inline std::vector<std::string> sExtraMessages;
    // An explicit configuration file (command line); otherwise the data directory's sdk.json,
    // then the working directory's (the product).
    static inline std::filesystem::path sConfigFile;
    // Installs a stand-in from the first configuration file found unless something already
    // plays the classes. Returns whether one was installed; a broken file is logged and skipped.
    static bool InstallFromDefaultFiles();
    // With no configuration file, install a stand-in with the defaults (an unconfigured desktop
    // device) instead of none; the desktop host sets this.
    static inline bool sStandInWithoutConfig = false;
    // The stand-in InstallFromDefaultFiles installed, while it lives.
    static inline std::weak_ptr<DesktopSdk> sInstalled;

    // Whether the configuration names an Android id, or the information key `key` (even empty):
    // what a developer set on purpose needs no warning.
    bool ConfiguresAndroidId() const;
    bool ConfiguresInfo(const std::string& key) const;

private:
    void Post(const std::string& message, int afterFrames = 0);
    mutable std::mutex m_Mutex;
    Config m_Config;
    std::string m_Object, m_Method;
    std::vector<std::pair<int, std::string>> m_Waiting;
    bool m_AdLoaded = false;
};

}  // namespace Vesk
