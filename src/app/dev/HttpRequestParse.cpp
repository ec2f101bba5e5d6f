#include <algorithm>

#include "app/dev/HttpDevServer.h"

// The request parsing of the HTTP dev server: pure functions of the text, apart from the server
// so that they can be tested and fuzzed on their own.
namespace Vesk::Dev {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string_view HttpDevServer::PathOf(std::string_view target) {
    auto q = target.find_first_of("?#");
    return q == std::string_view::npos ? target : target.substr(0, q);
}

std::optional<HttpDevServer::ByteRange> HttpDevServer::ParseRange(std::string_view v, uint64_t size) {
    if (v.substr(0, 6) != "bytes=") return std::nullopt;
    v.remove_prefix(6);
    if (v.find(',') != std::string_view::npos) return std::nullopt;
    auto dash = v.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto num = [](std::string_view s, uint64_t& out) {
        if (s.empty() || s.size() > 18) return false;
        out = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + static_cast<uint64_t>(c - '0');
        }
        return true;
    };
    uint64_t a = 0, b = 0;
    auto left = v.substr(0, dash), right = v.substr(dash + 1);
    if (left.empty()) {
        if (!num(right, b) || b == 0) return std::nullopt;
        if (size == 0) return ByteRange{1, 0};
        return ByteRange{b >= size ? 0 : size - b, size - 1};
    }
    if (!num(left, a)) return std::nullopt;
    if (right.empty())
        b = size == 0 ? 0 : size - 1;
    else if (!num(right, b) || b < a)
        return std::nullopt;
    if (a >= size) return ByteRange{1, 0};
    return ByteRange{a, std::min(b, size - 1)};
}

// The file a request target names, relative to the root: status 200 and the relative path, or
// the status to answer.
HttpDevServer::Resolution HttpDevServer::ParseTarget(std::string_view target) {
    // Origin-form only ("/a/b"): absolute-form and "*" targets name no file.
    if (target.empty() || target.front() != '/') return {400, {}};
    auto raw = PathOf(target);
    std::string path;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            path.push_back(raw[i]);
            continue;
        }
        if (i + 2 >= raw.size()) return {400, {}};
        int hi = HexValue(raw[i + 1]), lo = HexValue(raw[i + 2]);
        if (hi < 0 || lo < 0) return {400, {}};
        path.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    if (path.find('\0') != std::string::npos) return {400, {}};
    // Separators and dot segments are judged after decoding, so "%2e%2e%2f" is caught as "../".
    if (path.find('\\') != std::string::npos) return {403, {}};
    std::filesystem::path rel;
    std::string_view rest(path);
    rest.remove_prefix(1);
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto seg = rest.substr(0, slash);
        // An empty segment would make the rest absolute ("//etc/passwd").
        if (seg.empty() || seg == "." || seg == "..") return {403, {}};
        rel /= std::string(seg);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
        if (rest.empty()) return {404, {}};  // a directory
    }
    if (rel.empty()) return {404, {}};
    return {200, rel};
}

}  // namespace Vesk::Dev
