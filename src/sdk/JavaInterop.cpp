/*
 * Holds the pair of objects that play the SDK's Java classes, guarded by one mutex. Install
 * replaces both together, and a lookup returns the current one or throws JavaClassNotFound; the
 * requested class name only goes into the error text.
 */
#include "sdk/JavaInterop.h"

#include <mutex>

namespace Vesk {
namespace {
std::mutex g_Mutex;
std::shared_ptr<ISdkBridgeClass> g_Bridge;
std::shared_ptr<IDeviceToolClass> g_Tool;

std::string NotFound(const std::string& name) {
    return "java.lang.ClassNotFoundException: " + (name.empty() ? std::string("<unnamed class>") : name) +
           " (no Java runtime in this build)";
}
}  // namespace

std::shared_ptr<ISdkBridgeClass> JavaInterop::FindBridgeClass(const std::string& className) {
    std::lock_guard lock(g_Mutex);
    if (!g_Bridge) throw JavaClassNotFound(NotFound(className));
    // The caller shares ownership, so a handle it keeps stays valid, and still points to the old
    // object, after a later Install.
    return g_Bridge;
}

std::shared_ptr<IDeviceToolClass> JavaInterop::FindDeviceToolClass(const std::string& className) {
    std::lock_guard lock(g_Mutex);
    if (!g_Tool) throw JavaClassNotFound(NotFound(className));
    return g_Tool;
}

void JavaInterop::Install(std::shared_ptr<ISdkBridgeClass> bridge, std::shared_ptr<IDeviceToolClass> deviceTool) {
    std::lock_guard lock(g_Mutex);
    g_Bridge = std::move(bridge);
    g_Tool = std::move(deviceTool);
}

}  // namespace Vesk
