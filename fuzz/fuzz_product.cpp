// product.json is the product's own file: any text must give a product or a ProductError (or a
// TemplateError for a template it names).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "boot/Product.h"
#include "framework/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Vesk;
    static const std::filesystem::path dir = [] {
        Framework::Log::SetMinLevel(Framework::LogLevel::Fatal);
        auto d = std::filesystem::temp_directory_path() / ("vesk-fuzz-product-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    {
        std::ofstream out(dir / "product.json", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        auto p = Product::Load(dir);
        for (auto& g : p.uiGroups)
            if (g.depth < -Product::MaxUIGroupDepth || g.depth > Product::MaxUIGroupDepth) __builtin_trap();
    } catch (const ProductError&) {
    } catch (const Engine::TemplateError&) {
    }
    return 0;
}
