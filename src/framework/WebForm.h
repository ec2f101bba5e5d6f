#pragma once
#include <string>
#include <utility>
#include <vector>

namespace Vesk::Framework {

// A form for a POST: named text fields kept in the order they were added (a server may rely on
// the order, and equal names may repeat). Encoded by Utility::Url::EncodeForm.
class WebForm {
public:
    using Field = std::pair<std::string, std::string>;

    WebForm() = default;
    WebForm(std::initializer_list<Field> fields) : m_Fields(fields) {}

    void AddField(std::string name, std::string value) { m_Fields.emplace_back(std::move(name), std::move(value)); }
    void AddField(std::string name, int value) { AddField(std::move(name), std::to_string(value)); }
    const std::vector<Field>& Fields() const { return m_Fields; }
    size_t Count() const { return m_Fields.size(); }
    bool Empty() const { return m_Fields.empty(); }
    void Clear() { m_Fields.clear(); }

    static constexpr const char* ContentType = "application/x-www-form-urlencoded";

private:
    std::vector<Field> m_Fields;
};

}  // namespace Vesk::Framework
