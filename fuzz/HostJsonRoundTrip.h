#pragma once
// Texts read into a record through the host's JSON adapter: any text must give the record or a
// JsonException, and the record must write back and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "boot/HostJsonHelper.h"

template <class T, class Same>
int HostJsonRoundTrip(const uint8_t* data, size_t size, Same same) {
    using Vesk::Framework::Utility::Json;
    static bool installed = (Json::SetJsonHelper(std::make_shared<Vesk::HostJsonHelper>()), true);
    (void)installed;
    T record;
    try {
        record = Json::ToObject<T>(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const Vesk::Framework::Utility::JsonException&) {
        return 0;
    }
    if (!same(Json::ToObject<T>(Json::ToJson(record)), record)) __builtin_trap();
    return 0;
}
