/*
 * Routes conversions between JSON text and values through one process-wide helper that can be
 * swapped at run time. Each call fetches the current helper under the mutex, then uses it outside
 * the lock. Value conversions turn a helper's other standard exceptions into JsonException.
 */
#include "framework/Json.h"

#include <mutex>

namespace Vesk::Framework::Utility {
namespace {
std::mutex g_Mutex;
std::shared_ptr<IJsonHelper>& Slot() {
    static std::shared_ptr<IJsonHelper> s_Helper = std::make_shared<DefaultJsonHelper>();
    return s_Helper;
}
}  // namespace

std::any IJsonHelper::ToObjectOfType(const std::type_info& type, std::string_view) {
    throw JsonException(std::string("Conversion to '") + type.name() + "' is not supported by this JSON helper.");
}

void Json::SetJsonHelper(std::shared_ptr<IJsonHelper> helper) {
    std::lock_guard lock(g_Mutex);
    // A null helper brings the default back, so the slot stays filled and callers need no null
    // check.
    Slot() = helper ? std::move(helper) : std::make_shared<DefaultJsonHelper>();
}

std::shared_ptr<IJsonHelper> Json::Helper() {
    std::lock_guard lock(g_Mutex);
    // The returned copy shares ownership, so a helper replaced during a conversion lives until
    // that conversion ends.
    return Slot();
}

std::string Json::ToJson(const nlohmann::json& value) {
    try {
        return Helper()->ToJson(value);
    } catch (const JsonException&) {
        // Passed on as it is, so the helper's own message does not get a second prefix.
        throw;
    } catch (const std::exception& e) {
        throw JsonException(std::string("Can not convert to JSON with exception '") + e.what() + "'.");
    }
}

nlohmann::json Json::ToObject(std::string_view json) {
    try {
        return Helper()->ToObject(json);
    } catch (const JsonException&) {
        throw;
    } catch (const std::exception& e) {
        throw JsonException(std::string("Can not convert to object with exception '") + e.what() + "'.");
    }
}

std::any Json::ToObject(const std::type_info& type, std::string_view json) {
    return Helper()->ToObjectOfType(type, json);
}

}  // namespace Vesk::Framework::Utility
