#pragma once
// Where the tools' file members may go. Scripts name files below the persistent-data directory
// (read and write) or the shipped-data directory (read only); a relative name is taken below the
// persistent-data directory. Any other name — an absolute path elsewhere, a ".." step or a
// symbolic link that leads out — is refused with std::invalid_argument before anything is opened.
#include <filesystem>
#include <string_view>

namespace Vesk::ToolsPaths {

// The resolved path (symbolic links followed, "." and ".." gone).
std::filesystem::path Readable(std::u16string_view path);
std::filesystem::path Writable(std::u16string_view path);

}  // namespace Vesk::ToolsPaths
