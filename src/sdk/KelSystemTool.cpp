/*
 * Reports the device id and country code by combining what the platform knows with what the Java
 * device-tool class answers. Both go through JavaClass, which keeps its handle, and treat a
 * missing class as an empty answer rather than a failure.
 */
#include "sdk/KelSystemTool.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
// The digest routine itself, not the provider lookup of EVP: that initialises OpenSSL (its
// configuration file, error strings, provider tables), a millisecond of every launch.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include "engine/SystemInfo.h"
#include "framework/Log.h"
#include "sdk/DesktopSdk.h"
#include "util/BuildSettings.h"

namespace Vesk {
using Framework::Log;

IDeviceToolClass& KelSystemTool::JavaClass() {
    // Only a successful lookup is kept: a throw leaves the handle null, so the next call tries
    // again and can find a class installed in the meantime.
    if (!_javaClass) {
        auto name = javaClassName.empty() ? BuildSettings::Current().GetString(ClassSetting) : javaClassName;
        _javaClass = JavaInterop::FindDeviceToolClass(name);
    }
    return *_javaClass;
}

std::string KelSystemTool::MD5(const std::string& text) {
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5_CTX ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, text.data(), text.size());
    MD5_Final(digest, &ctx);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < MD5_DIGEST_LENGTH; ++i) {
        // High half first: the byte 0x3a adds "3" and then "a", giving 32 characters in all.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string KelSystemTool::GetDeviceID() {
    auto id = Engine::SystemInfo::deviceUniqueIdentifier();
    std::string androidId;
    try {
        androidId = JavaClass().GetAndroidID();
    } catch (const JavaClassNotFound& e) {
        Log::Debug("{0}", e.what());
    }
    // The Android id and its digest only feed this log line; the returned value is the platform's
    // id on both paths.
    const std::string line =
        fmt::format("deviceUniqueIdentifier:{0},md5(android_id):{1};{2}", id, MD5(androidId), androidId);
    // On the desktop stand-in the line warns once, saying what to set; a configured id is no news.
    if (auto sdk = DesktopSdk::sInstalled.lock()) {
        static std::atomic<bool> s_Warned{false};
        if (sdk->ConfiguresAndroidId())
            Log::Info("{0}", line);
        else if (!s_Warned.exchange(true))
            Log::Warning("{0} (set \"androidId\" in sdk.json to silence this warning)", line);
        else
            Log::Debug("{0}", line);
        return id;
    }
    Log::Warning("{0}", line);
    return id;
}

std::string KelSystemTool::CurrentRegionName() {
    // "de_DE.UTF-8" -> "DE"
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string s(v);
        auto us = s.find('_');
        if (us == std::string::npos) continue;
        std::string region;
        for (size_t i = us + 1; i < s.size() && std::isalpha(static_cast<unsigned char>(s[i])); ++i) region += s[i];
        if (region.size() == 2) return region;
    }
    return "US";
}

std::string KelSystemTool::GetCountryCode() {
    std::string phone;
    try {
        phone = JavaClass().GetCountryCode();
    } catch (const JavaClassNotFound& e) {
        Log::Debug("{0}", e.what());
    }
    auto region = CurrentRegionName();
    Log::Warning("vantor countryCode:{0},phone countryCode:{1}", region, phone);
    if (!phone.empty() && phone != "unknown") return phone;
    return region;
}

}  // namespace Vesk
