/*
 * Answers the SDK bridge and device-tool calls from a parsed Config plus one flag for a simulated
 * advert, and sends SDK messages back through NativeMessaging. InstallFromDefaultFiles chooses the
 * configuration and installs a single object in both roles. The host then has to register a target
 * with initVantorMethodName; until it does, Post parks messages in m_Waiting. One mutex guards the
 * configuration, target, parked messages and advert flag. It is not recursive, so methods release
 * it before they call Post.
 */
#include "sdk/DesktopSdk.h"

#include <stdexcept>

#include "engine/Application.h"
#include "engine/AtomicFile.h"
#include "engine/JsonInput.h"
#include "framework/Log.h"
#include "sdk/SDKHelper.h"

namespace Vesk {
using Framework::Log;
using nlohmann::json;

DesktopSdk::Config DesktopSdk::Parse(const std::string& text, const std::string& origin) {
    // Throws on each call, so the checks below carry on without a return or an else branch.
    auto fail = [&](const std::string& why) { throw std::runtime_error(origin + ": " + why); };
    json j;
    try {
        j = Engine::ParseJson(text);
    } catch (const json::exception& e) {
        fail(std::string("not JSON: ") + e.what());
    }
    if (!j.is_object()) fail("must be a JSON object");
    Config c;
    auto text_of = [&](const json& v, const std::string& what) {
        if (!v.is_string()) fail("'" + what + "' must be a string");
        return v.get<std::string>();
    };
    for (auto& [key, v] : j.items()) {
        // Members left out keep the defaults from Config, while an unknown name fails the whole
        // file, so a misspelt key cannot quietly leave a default in place.
        if (key == "sdkType")
            c.sdkType = text_of(v, key);
        else if (key == "countryCode")
            c.countryCode = text_of(v, key);
        else if (key == "androidId")
            c.androidId = text_of(v, key);
        else if (key == "rewardAdAvailable") {
            if (!v.is_boolean()) fail("'rewardAdAvailable' must be true or false");
            c.rewardAdAvailable = v.get<bool>();
        } else if (key == "info") {
            if (!v.is_object()) fail("'info' must be an object of strings");
            for (auto& [k, s] : v.items()) c.info[k] = text_of(s, "info." + k);
        } else if (key == "functions") {
            if (!v.is_object()) fail("'functions' must be an object of strings");
            for (auto& [k, s] : v.items()) {
                // JSON object keys are text, so the function number has to be parsed: {"25": "ok"}
                // makes callSDKFun(25, ...) return "ok".
                auto n = Engine::ParseDecimal<int>(k);
                if (!n) fail("'functions' keys must be function numbers, not '" + k + "'");
                c.functions[*n] = text_of(s, "functions." + k);
            }
        } else if (key == "messages") {
            if (!v.is_array()) fail("'messages' must be an array");
            for (auto& m : v) {
                try {
                    // ParseMessage does not know which file it is reading, so its errors are
                    // caught here and rethrown with the origin in front.
                    c.messages.push_back(ParseMessage(m));
                } catch (const std::exception& e) {
                    fail(std::string("'messages': ") + e.what());
                }
            }
        } else {
            fail("unknown member '" + key + "'");
        }
    }
    return c;
}

std::pair<int, std::string> DesktopSdk::ParseMessage(const json& m) {
    // Both keys must be present for the delayed form; an object with only one of them is itself
    // the message and goes out whole with delay 0. The check also protects the lookups below,
    // since operator[] on a const json needs the key to exist.
    if (m.is_object() && m.contains("afterFrames") && m.contains("message")) {
        auto frames = Engine::ExactInteger<int>(m["afterFrames"]);
        if (!frames || *frames < 0) throw std::runtime_error("\"afterFrames\" must be a whole number of frames");
        auto& inner = m["message"];
        // A string gives its content without quotes, anything else its JSON text: {"afterFrames":
        // 3, "message": {"msgType": 1011}} becomes 3 and {"msgType":1011}.
        return {*frames, inner.is_string() ? inner.get<std::string>() : inner.dump()};
    }
    return {0, m.is_string() ? m.get<std::string>() : m.dump()};
}

DesktopSdk::DesktopSdk(Config config) : m_Config(std::move(config)) {}

void DesktopSdk::initVantorMethodName(const std::string& objectName, const std::string& methodName) {
    std::vector<std::pair<int, std::string>> waiting;
    {
        std::lock_guard lock(m_Mutex);
        m_Object = objectName;
        m_Method = methodName;
        // Messages parked before registration go first, then the configured ones. Both lists are
        // emptied under the lock, so registering a second time changes the target without sending
        // them again.
        waiting.swap(m_Waiting);
        for (auto& m : m_Config.messages) waiting.push_back(m);
        m_Config.messages.clear();
    }
    // Runs after the lock is released because Post takes the same mutex. The frame delays start
    // counting here, at registration.
    for (auto& [after, m] : waiting) Post(m, after);
}

std::string DesktopSdk::getSdkTypeStr() {
    std::lock_guard lock(m_Mutex);
    return m_Config.sdkType;
}

namespace {
// Builds the form that SDKHelper::ReceiveMessage routes by name, for example
// {"msgType":1011,"name":"onAdShow","scene":"shop"}. An empty scene is left out.
std::string AdMessage(const char* name, const std::string& scene = {}) {
    json j;
    j["msgType"] = SDKHelper::PM_ON_AD_CALLBACK;
    j["name"] = name;
    if (!scene.empty()) j["scene"] = scene;
    return j.dump();
}
}  // namespace

std::string DesktopSdk::callSDKFun(int ntype, const std::string& param) {
    // A unique_lock rather than a lock_guard, so that the advert cases can unlock before they
    // post.
    std::unique_lock lock(m_Mutex);
    switch (ntype) {
        case SDKHelper::SDK_GET_INFO: {
            auto it = m_Config.info.find(param);
            // A key that is not configured gives the same empty answer as one configured as empty;
            // ConfiguresInfo tells them apart.
            return it == m_Config.info.end() ? std::string() : it->second;
        }
        case SDKHelper::SDK_LOAD_REWARD_AD: {
            bool ok = m_Config.rewardAdAvailable;
            // A failed load also clears the flag left by an earlier successful one.
            m_AdLoaded = ok;
            lock.unlock();
            Post(AdMessage(ok ? SDKHelper::MsgOnAdLoaded : SDKHelper::MsgOnAdError));
            return "";
        }
        case SDKHelper::SDK_SHOW_REWARD_AD: {
            bool loaded = m_AdLoaded;
            // Showing uses up the loaded advert, so a second show without a new load reports
            // onAdError.
            m_AdLoaded = false;
            lock.unlock();
            if (!loaded) {
                Post(AdMessage(SDKHelper::MsgOnAdError, param));
                return "";
            }
            // The queue keeps this order, so the host hears show, reward, close, with the reward
            // ahead of the close.
            for (auto* n : {SDKHelper::MsgOnAdShow, SDKHelper::MsgOnAdReward, SDKHelper::MsgOnAdClose})
                Post(AdMessage(n, param));
            return "";
        }
        case SDKHelper::SDK_IS_LOAD_REWARD_AD: return m_AdLoaded ? "true" : "false";
        default: {
            // Reached only by numbers without a case above, so a configured answer for 6, 30, 31
            // or 32 is not used.
            auto it = m_Config.functions.find(ntype);
            return it == m_Config.functions.end() ? std::string() : it->second;
        }
    }
}

std::string DesktopSdk::GetCountryCode() {
    std::lock_guard lock(m_Mutex);
    return m_Config.countryCode;
}

std::string DesktopSdk::GetAndroidID() {
    std::lock_guard lock(m_Mutex);
    return m_Config.androidId;
}

void DesktopSdk::SendMessage(const std::string& message) { Post(message); }

void DesktopSdk::Post(const std::string& message, int afterFrames) {
    std::string object, method;
    {
        std::lock_guard lock(m_Mutex);
        // An empty object name marks that the host has not registered. The delay is stored with
        // the message so that it starts at registration, not now.
        if (m_Object.empty()) {
            m_Waiting.emplace_back(afterFrames, message);
            return;
        }
        // The target is copied under the lock so that object and method belong to the same
        // registration, and Send runs without holding it.
        object = m_Object;
        method = m_Method;
    }
    NativeMessaging::Send(object, method, message, afterFrames);
}

namespace {
std::pair<int, std::string> ParseCommandLineMessage(const std::string& text) {
    json j;
    try {
        j = Engine::ParseJson(text);
    } catch (const json::exception&) {
        // Plain text is therefore valid on the command line: hello becomes delay 0 and the message
        // hello.
        return {0, text};  // not JSON (or nested too deep): the host's own error path handles it
    }
    try {
        return DesktopSdk::ParseMessage(j);
    } catch (const std::exception& e) {
        throw std::runtime_error("--sdk-message: " + std::string(e.what()));
    }
}
}  // namespace

bool DesktopSdk::InstallFromDefaultFiles() {
    try {
        // The exception is the normal way on: a lookup that succeeds means the role is taken, and
        // nothing is replaced.
        JavaInterop::FindBridgeClass("");
        return false;  // something already plays the classes
    } catch (const JavaClassNotFound&) {
    }
    std::vector<std::filesystem::path> candidates;
    // An explicit file rules out both default places, even when it turns out to be missing.
    if (!sConfigFile.empty())
        candidates.push_back(sConfigFile);
    else {
        if (!Engine::Application::persistentDataPath.empty())
            candidates.push_back(Engine::Application::persistentDataPath / FileName);
        candidates.push_back(Engine::Application::WorkingDirectory() / FileName);
    }
    for (auto& file : candidates) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) {
            if (!sConfigFile.empty()) Log::Error("SDK configuration '{0}' does not exist.", file.string());
            continue;
        }
        auto text = Engine::AtomicFile::Read(file).value_or(std::string());
        try {
            auto config = Parse(text, file.string());
            for (auto& m : sExtraMessages) config.messages.push_back(ParseCommandLineMessage(m));
            auto sdk = std::make_shared<DesktopSdk>(std::move(config));
            // The same object plays both classes. JavaInterop shares ownership, while sInstalled
            // is weak and does not keep it alive.
            JavaInterop::Install(sdk, sdk);
            sInstalled = sdk;
            Log::Info("Desktop SDK stand-in configured from '{0}'.", file.string());
            return true;
        } catch (const std::exception& e) {
            Log::Error("{0}", e.what());
            // A file that fails to parse, or a bad command-line message, ends the search: neither
            // the next candidate nor the defaults below are tried.
            return false;
        }
    }
    if (sExtraMessages.empty() && !sStandInWithoutConfig) return false;
    // Messages given without a configuration: a stand-in with the defaults delivers them.
    Config config;
    try {
        for (auto& m : sExtraMessages) config.messages.push_back(ParseCommandLineMessage(m));
    } catch (const std::exception& e) {
        Log::Error("{0}", e.what());
        return false;
    }
    auto sdk = std::make_shared<DesktopSdk>(std::move(config));
    JavaInterop::Install(sdk, sdk);
    sInstalled = sdk;
    if (sStandInWithoutConfig)
        Log::Info(
            "Desktop SDK stand-in with its defaults (no {0} in the data or the product directory): sdkType "
            "'{1}', no information keys, no Android id (docs/sdk.md).",
            FileName, sdk->getSdkTypeStr());
    return true;
}

bool DesktopSdk::ConfiguresAndroidId() const {
    std::lock_guard lock(m_Mutex);
    // An id configured as empty counts as not configured.
    return !m_Config.androidId.empty();
}

bool DesktopSdk::ConfiguresInfo(const std::string& key) const {
    std::lock_guard lock(m_Mutex);
    return m_Config.info.count(key) > 0;
}

}  // namespace Vesk
