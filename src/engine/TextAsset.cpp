#include "engine/TextAsset.h"

#include <fstream>
#include <iterator>

namespace Vesk::Engine {

std::shared_ptr<TextAsset> TextAsset::LoadFile(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return nullptr;
    std::ifstream in(file, std::ios::binary);
    if (!in) return nullptr;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return nullptr;
    return std::make_shared<TextAsset>(file.stem().string(), std::move(bytes));
}

}  // namespace Vesk::Engine
