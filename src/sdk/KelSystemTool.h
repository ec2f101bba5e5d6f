#pragma once
#include <memory>
#include <string>

#include "sdk/JavaInterop.h"

namespace Vesk {

// Device information: the device id, the country code and the advertising id.
class KelSystemTool {
public:
    static constexpr const char* ClassSetting = "KelSystemToolClass";
    // The Java device-tool class's fully-qualified name (from the build settings when empty).
    static inline std::string javaClassName;
    static inline std::shared_ptr<IDeviceToolClass> _javaClass;
    // The class handle, looked up on first use and kept; throws JavaClassNotFound.
    static IDeviceToolClass& JavaClass();

    static std::string GetDeviceID();
    static std::string GetCountryCode();
    static std::string GetIDFA() { return "unknown"; }
    static std::string MD5(const std::string& text);

    // The platform's current region name (from the locale environment, "US" when unknown).
    static std::string CurrentRegionName();
};

}  // namespace Vesk
