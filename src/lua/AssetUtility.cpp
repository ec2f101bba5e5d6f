/*
 * Builds asset paths under the bundle resource folder, strips a UTF-8 byte-order mark and saves
 * text below the persistent-data directory. The path functions only format text and do not check
 * that an asset exists. SaveFile validates the name first and touches the disk last.
 */
#include "lua/AssetUtility.h"

#include <filesystem>
#include <fmt/format.h>
#include <stdexcept>

#include "engine/Application.h"
#include "engine/AtomicFile.h"
#include "engine/FileTree.h"

namespace Vesk {

std::string AssetUtility::GetMoldPath(const std::string& assetName) {
    return fmt::format("Assets/BundleResources/Molds/{0}.mold", assetName);
}
std::string AssetUtility::GetMusicAsset(const std::string& soundName) {
    return fmt::format("Assets/BundleResources/Sounds/{0}", soundName);
}
std::string AssetUtility::GetUIImagePath(const std::string& image) {
    return fmt::format("Assets/BundleResources/UI/{0}", image);
}
std::string AssetUtility::GetAssetPath(const std::string& assetName) {
    return fmt::format("Assets/BundleResources/{0}", assetName);
}

std::vector<uint8_t> AssetUtility::CleanUTF8Bom(const std::vector<uint8_t>& bytes) {
    // The size test comes first so the three index reads stay in bounds. EF BB BF 41 becomes 41,
    // while a buffer holding just the mark is returned unchanged.
    if (bytes.size() > 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        return std::vector<uint8_t>(bytes.begin() + 3, bytes.end());
    return bytes;
}

void AssetUtility::SaveFile(const std::string& name, const std::string& text) {
    namespace fs = std::filesystem;
    // Throws in every case, so the checks below need no return after it.
    auto refuse = [&](const char* why) {
        throw std::invalid_argument(fmt::format("SaveFile: refusing '{0}': {1}", name, why));
    };
    if (name.empty()) refuse("the name is empty");
    if (name.find('\0') != std::string::npos) refuse("the name contains a NUL byte");
    // Both slashes are tested by hand because a backslash is an ordinary character to
    // std::filesystem on POSIX systems.
    if (name.front() == '/' || name.front() == '\\' || fs::path(name).is_absolute() || fs::path(name).has_root_name())
        refuse("an absolute path would leave the persistent-data directory");
    size_t start = 0;
    // Compares whole steps, so "a/../b" is refused at its second step but "a..b" passes. After the
    // last step start becomes size + 1, which ends the loop.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            refuse("a '..' step would leave the persistent-data directory");
        start = end + 1;
    }
    const fs::path& root = Engine::Application::persistentDataPath;
    if (root.empty()) throw std::runtime_error("SaveFile: the persistent-data path is not set");
    fs::path target = root / name;
    // A link inside the data directory must not carry the file (or the folders made for it) out.
    if (!Engine::FileTree::ResolvesInside(target.parent_path(), root))
        refuse("a symbolic link on the way leads out of the persistent-data directory");
    std::error_code ec;
    if (!Engine::AtomicFile::Write(target, std::string_view(text), ec))
        throw std::runtime_error(fmt::format("SaveFile: cannot write '{0}': {1}", target.string(), ec.message()));
}

}  // namespace Vesk
