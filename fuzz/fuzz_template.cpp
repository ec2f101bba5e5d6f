// Templates are product files: any text must give a template or a TemplateError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/Scene.h"
#include "engine/Template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto t =
            Vesk::Engine::Template::Parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.json");
        Vesk::Engine::Scene scene;
        t->Instantiate(scene);
    } catch (const Vesk::Engine::TemplateError&) {
    }
    return 0;
}
