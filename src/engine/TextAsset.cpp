/*
 * Loads a file's bytes into a named asset.
 */
#include "engine/TextAsset.h"

#include "engine/AtomicFile.h"

namespace Vesk::Engine {

std::shared_ptr<TextAsset> TextAsset::LoadFile(const std::filesystem::path& file) {
    std::error_code ec;
    // The error_code overload makes a failed check yield nullptr instead of an exception.
    if (!std::filesystem::is_regular_file(file, ec)) return nullptr;
    auto bytes = AtomicFile::Read(file);
    if (!bytes) return nullptr;
    return std::make_shared<TextAsset>(file.stem().string(), std::move(*bytes));
}

}  // namespace Vesk::Engine
