#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace Vesk::Engine {

// A text asset of the scene (build information, a dictionary): a name and its bytes, read as
// text or as bytes. Scene data refers to one by file; a missing file is simply no asset.
class TextAsset {
public:
    TextAsset(std::string name, std::string bytes) : m_Name(std::move(name)), m_Bytes(std::move(bytes)) {}
    const std::string& name() const { return m_Name; }
    std::string_view text() const { return m_Bytes; }
    std::span<const uint8_t> bytes() const {
        return {reinterpret_cast<const uint8_t*>(m_Bytes.data()), m_Bytes.size()};
    }
    // nullptr when the file cannot be read; the asset is named after the file's stem.
    static std::shared_ptr<TextAsset> LoadFile(const std::filesystem::path& file);

private:
    std::string m_Name;
    std::string m_Bytes;
};

}  // namespace Vesk::Engine
