#pragma once
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace Vesk {

// The native SDK's Java classes as the host reaches them: static methods on a class found by its
// fully-qualified name. This headless build has no Java runtime, so a class is found only when
// something plays it (the desktop SDK stand-in, or a test); otherwise the lookup throws.
class JavaClassNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The SDK bridge class: "initVantorMethodName", "getSdkTypeStr", "callSDKFun".
class ISdkBridgeClass {
public:
    virtual ~ISdkBridgeClass() = default;
    virtual void initVantorMethodName(const std::string& objectName, const std::string& methodName) = 0;
    virtual std::string getSdkTypeStr() = 0;
    virtual std::string callSDKFun(int ntype, const std::string& param) = 0;
};

// The device-tool class: "GetCountryCode", "GetAndroidID".
class IDeviceToolClass {
public:
    virtual ~IDeviceToolClass() = default;
    virtual std::string GetCountryCode() = 0;
    virtual std::string GetAndroidID() = 0;
};

class JavaInterop {
public:
    // Throw JavaClassNotFound (with the class name) when nothing plays the class.
    static std::shared_ptr<ISdkBridgeClass> FindBridgeClass(const std::string& className);
    static std::shared_ptr<IDeviceToolClass> FindDeviceToolClass(const std::string& className);

    // Installs what plays the classes (any name is answered by them); null removes.
    static void Install(std::shared_ptr<ISdkBridgeClass> bridge, std::shared_ptr<IDeviceToolClass> deviceTool);
    static void Reset() { Install(nullptr, nullptr); }
};

}  // namespace Vesk
