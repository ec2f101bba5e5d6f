/*
 * Keeps one table of shaders by name for the whole program, filled with the built-in set on first
 * use. Lookups hand out shared pointers, so a shader that is replaced, unregistered or reset away
 * lives on for whoever still holds it. The table has no lock, so changes and lookups must not
 * overlap across threads.
 */
#include "engine/Shader.h"

#include <algorithm>
#include <map>

#include "engine/RenderProgram.h"

namespace Vesk::Engine {
namespace {

using Registry = std::map<std::string, std::shared_ptr<Shader>, std::less<>>;

Registry BuiltIn() {
    Registry r;
    for (const char* n : {"Standard", "Unlit/Color", "Unlit/Texture"}) r[n] = std::make_shared<Shader>(n, 2000);
    for (const char* n : {"UI/Default", "Sprites/Default", "Particles/Standard Unlit"})
        r[n] = std::make_shared<Shader>(n, 3000);
    // Added last, so a draw program replaces a plain shader of the same name.
    for (auto& program : BuiltInDrawPrograms()) r.insert_or_assign(program->name, program);
    return r;
}

Registry& Shaders() {
    static Registry s_Shaders = BuiltIn();
    return s_Shaders;
}

}  // namespace

std::shared_ptr<Shader> Shader::Find(std::string_view name) {
    auto& all = Shaders();
    auto it = all.find(name);
    return it == all.end() ? nullptr : it->second;
}

std::shared_ptr<Shader> Shader::Register(std::string name, int renderQueue) {
    auto shader = std::make_shared<Shader>(name, renderQueue);
    Shaders().insert_or_assign(std::move(name), shader);
    return shader;
}

std::shared_ptr<Shader> Shader::RegisterProgram(std::string name, int passes, ImagePass pass) {
    auto shader = std::make_shared<Shader>(name, 3000);
    // A count of 0 or less becomes 1.
    shader->passCount = std::max(1, passes);
    shader->imagePass = std::move(pass);
    Shaders().insert_or_assign(std::move(name), shader);
    return shader;
}

// Sorted by name, the map's order.
std::vector<std::string> Shader::Names() {
    std::vector<std::string> out;
    for (auto& [name, shader] : Shaders()) out.push_back(name);
    return out;
}

bool Shader::Unregister(std::string_view name) {
    auto& all = Shaders();
    auto it = all.find(name);
    if (it == all.end()) return false;
    all.erase(it);
    return true;
}

void Shader::Reset() { Shaders() = BuiltIn(); }

}  // namespace Vesk::Engine
