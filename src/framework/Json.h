#pragma once
#include <any>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>

#include "engine/JsonInput.h"

namespace Vesk::Framework::Utility {

// A conversion failure of the JSON utility; the text says which way and why.
class JsonException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The pluggable half of the JSON utility: text <-> JSON values. The host installs its adapter.
class IJsonHelper {
public:
    virtual ~IJsonHelper() = default;
    virtual std::string ToJson(const nlohmann::json& value) = 0;
    virtual nlohmann::json ToObject(std::string_view json) = 0;
    // Conversion to a type known only at run time; helpers may refuse (throw).
    virtual std::any ToObjectOfType(const std::type_info& type, std::string_view json);
};

// Compact writer and strict reader over nlohmann::json; reading keeps to the nesting limit of
// Engine::ParseJson.
class DefaultJsonHelper : public IJsonHelper {
public:
    std::string ToJson(const nlohmann::json& value) override { return value.dump(); }
    nlohmann::json ToObject(std::string_view json) override { return Engine::ParseJson(json); }
};

// The framework's JSON utility. Typed conversions go through nlohmann's to_json/from_json of T
// (declare them next to T, e.g. with NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT).
class Json {
public:
    static void SetJsonHelper(std::shared_ptr<IJsonHelper> helper);
    static std::shared_ptr<IJsonHelper> Helper();

    // Throws JsonException.
    static std::string ToJson(const nlohmann::json& value);
    template <class T>
    static std::string ToJson(const T& object) {
        nlohmann::json j;
        try {
            j = object;
        } catch (const std::exception& e) {
            throw JsonException(std::string("Can not convert to JSON with exception '") + e.what() + "'.");
        }
        return ToJson(j);
    }
    static nlohmann::json ToObject(std::string_view json);
    template <class T>
    static T ToObject(std::string_view json) {
        auto j = ToObject(json);
        try {
            return j.template get<T>();
        } catch (const std::exception& e) {
            throw JsonException(std::string("Can not convert to object with exception '") + e.what() + "'.");
        }
    }
    static std::any ToObject(const std::type_info& type, std::string_view json);
};

}  // namespace Vesk::Framework::Utility
