#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vesk {

// Reads files packaged inside the Android application package through the Java asset class
// (its name is the build setting VESK_JAVA_ASSET_CLASS). This build has no Java runtime: the
// class can never be bound and every reader fails with the plugin error.
class AndroidUtility {
public:
    // The bound Java asset class.
    struct JavaClass {
        std::string name;
    };
    static inline std::shared_ptr<JavaClass> _helper;

    // The cached class handle, bound on first use; throws the plugin error when it cannot be.
    static JavaClass& AndroidHelper();
    static bool IsAssetExists(const std::string& path);
    static std::string GetAssetString(const std::string& path);
    static std::vector<uint8_t> GetAssetBytes(const std::string& path);
    [[noreturn]] static void ErrorNotSupport();

    static constexpr const char* NotSupportedMessage =
        "[AndroidPlugin]Error on Android Plugin. Check if Android.jar file exist in your Plugins/Android/libs? "
        "DLL mode also not support.";
};

}  // namespace Vesk
