#include "engine/JsonInput.h"

namespace Vesk::Engine {

namespace {
using nlohmann::json;

// nlohmann's own DOM builder with a count of open arrays and objects: the parse stops at the
// first one past the limit, before anything deeper is read.
class DepthLimitedSax : public nlohmann::detail::json_sax_dom_parser<json> {
public:
    explicit DepthLimitedSax(json& root) : json_sax_dom_parser(root, true) {}
    bool tooDeep = false;

    bool start_object(std::size_t n) { return Enter() && json_sax_dom_parser::start_object(n); }
    bool start_array(std::size_t n) { return Enter() && json_sax_dom_parser::start_array(n); }
    bool end_object() {
        --m_Depth;
        return json_sax_dom_parser::end_object();
    }
    bool end_array() {
        --m_Depth;
        return json_sax_dom_parser::end_array();
    }

private:
    bool Enter() {
        if (++m_Depth <= MaxNestingDepth) return true;
        tooDeep = true;
        return false;
    }
    int m_Depth = 0;
};

// Where the first array or object past the limit opens, for the message; the text is known to
// reach that depth, so its strings before that point are well formed.
nlohmann::detail::position_t TooDeepAt(std::string_view text) {
    nlohmann::detail::position_t pos;
    int depth = 0;
    bool inString = false, escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        ++pos.chars_read_total;
        ++pos.chars_read_current_line;
        if (c == '\n') {
            ++pos.lines_read;
            pos.chars_read_current_line = 0;
        }
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MaxNestingDepth) break;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return pos;
}
}  // namespace

json ParseJson(std::string_view text) {
    json root;
    DepthLimitedSax sax(root);
    if (json::sax_parse(text.begin(), text.end(), &sax)) return root;
    if (sax.tooDeep)
        throw json::parse_error::create(
            101, TooDeepAt(text),
            "nesting too deep: arrays and objects may nest at most " + std::to_string(MaxNestingDepth) + " levels",
            nullptr);
    // A syntax error throws from the builder; this is only reached if it did not.
    throw json::parse_error::create(101, 0, "invalid JSON", nullptr);
}

json ParseJsonOrDiscarded(std::string_view text) {
    try {
        return ParseJson(text);
    } catch (const json::exception&) {
        return json(json::value_t::discarded);
    }
}

std::optional<uint32_t> Exact32Bits(const json& v) {
    if (auto u = ExactInteger<uint32_t>(v)) return u;
    if (auto i = ExactInteger<int32_t>(v)) return static_cast<uint32_t>(*i);
    return std::nullopt;
}

}  // namespace Vesk::Engine
