/*
 * Turns a caller's path into a resolved absolute one and throws unless it lies below a permitted
 * root. Readable and Writable share one routine and differ just in whether the shipped-data root
 * is accepted as well.
 */
#include "util/ToolsPaths.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "engine/Application.h"
#include "util/ToolsUtf.h"

namespace Vesk::ToolsPaths {
namespace {

bool Within(const std::filesystem::path& root, const std::filesystem::path& p) {
    // Compares whole path elements, so "/data/app2" is not taken to be within "/data/app" as a
    // text prefix would be. The root itself counts as within.
    auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
    // A trailing separator of the root shows up as one empty last element.
    return r == root.end() || (std::next(r) == root.end() && r->empty());
}

std::filesystem::path Resolve(std::u16string_view path, bool write) {
    const std::string text = Utf::ToUtf8(path);
    if (text.empty()) throw std::invalid_argument("the path is empty");
    // System calls stop at a NUL, so the path opened would differ from the one checked.
    if (text.find('\0') != std::string::npos) throw std::invalid_argument("the path holds a NUL character");
    const std::filesystem::path& persistent = Engine::Application::persistentDataPath;
    if (persistent.empty()) throw std::invalid_argument("no persistent-data directory is set");
    std::filesystem::path p(text);
    if (p.is_relative()) p = persistent / p;
    std::error_code ec;
    // The weak form accepts a tail that does not exist yet, which files about to be created need.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(p, ec);
    if (ec) throw std::invalid_argument("'" + text + "' cannot be resolved: " + ec.message());
    auto inside = [&](const std::filesystem::path& root) {
        if (root.empty()) return false;
        std::error_code rc;
        // The root is resolved too, since a root reached through a symbolic link would otherwise
        // never match. One that cannot be resolved admits nothing.
        const std::filesystem::path r = std::filesystem::weakly_canonical(root, rc);
        return !rc && Within(r, resolved);
    };
    if (inside(persistent)) return resolved;
    if (!write && inside(Engine::Application::streamingAssetsPath)) return resolved;
    throw std::invalid_argument("'" + text + "' is outside the " +
                                (write ? "persistent-data directory" : "persistent-data and shipped-data directories"));
}

}  // namespace

std::filesystem::path Readable(std::u16string_view path) { return Resolve(path, false); }
std::filesystem::path Writable(std::u16string_view path) { return Resolve(path, true); }

}  // namespace Vesk::ToolsPaths
