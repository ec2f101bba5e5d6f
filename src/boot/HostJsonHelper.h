#pragma once
#include <stdexcept>

#include "framework/Json.h"

namespace Vesk {

// An operation the host does not offer.
class NotSupportedError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The host's adapter for the framework's JSON utility: compact writing, strict parsing; typed
// conversions go through each type's from_json (members mapped by exact name).
class HostJsonHelper : public Framework::Utility::IJsonHelper {
public:
    std::string ToJson(const nlohmann::json& value) override { return value.dump(); }
    nlohmann::json ToObject(std::string_view json) override { return Engine::ParseJson(json); }
    std::any ToObjectOfType(const std::type_info&, std::string_view) override {
        throw NotSupportedError("ToObject(Type objectType, string json)");
    }
};

}  // namespace Vesk
