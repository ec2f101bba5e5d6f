#pragma once
#include <memory>
#include <optional>
#include <string>

namespace Vesk {

// The analytics record of one launch milestone. ToJson writes the keys in their fixed order,
// compactly, texts with every character outside printable ASCII as a \u escape, absent texts as
// null.
class TrakData {
public:
    std::optional<std::string> country_code;
    std::optional<std::string> channel;
    std::optional<std::string> put_on_mark;
    std::optional<std::string> operation_system;
    std::optional<std::string> device_model;
    std::optional<std::string> device_id;
    std::optional<std::string> client_version;
    std::optional<std::string> sdk_uid;
    std::optional<std::string> now_date;
    std::optional<std::string> now_time;
    int step = 0;
    int app_first_start = 0;
    int resource_update_state = 0;

    std::string ToJson() const;
    // A JSON string literal of UTF-8 text (invalid bytes become U+FFFD).
    static std::string Quote(const std::string& utf8);
};

}  // namespace Vesk
