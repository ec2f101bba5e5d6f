/*
 * Holds the project's list of sorting layers and builds drawing components from JSON templates.
 * Registration puts one reader per component name into a map; when a reader runs, it adds its
 * component to the object and then fills the fields from the template. Materials go through one
 * shared function, and bad input is reported through FieldReader::Fail. The layer list is a single
 * static behind the SortingLayer methods, and those that write it keep "Default" in it, which the
 * name lookup relies on.
 */
#include "engine/RenderComponents.h"

#include <algorithm>

#include "engine/Animator.h"
#include "engine/GameObject.h"
#include "engine/RenderProgram.h"
#include "engine/UI.h"

namespace Vesk::Engine {

namespace {
std::vector<std::string>& SortingLayerNames() {
    static std::vector<std::string> s_Layers{"Default"};
    return s_Layers;
}
}  // namespace

int SortingLayer::GetLayerValueFromName(std::string_view name) {
    auto& l = SortingLayerNames();
    auto it = std::find(l.begin(), l.end(), name);
    // This second search succeeds because SetLayers and Reset both keep "Default" listed. With
    // Back, Default, Front, the name Front gives 2 and an unknown name 1; the values can shift
    // when the list is replaced.
    if (it == l.end()) it = std::find(l.begin(), l.end(), "Default");
    return static_cast<int>(it - l.begin());
}

void SortingLayer::SetLayers(std::vector<std::string> names) {
    if (std::find(names.begin(), names.end(), "Default") == names.end()) names.insert(names.begin(), "Default");
    SortingLayerNames() = std::move(names);
}

// Refers to the live list, so names taken from it by reference do not outlast the next SetLayers
// or Reset.
const std::vector<std::string>& SortingLayer::layers() { return SortingLayerNames(); }

void SortingLayer::Reset() { SortingLayerNames() = {"Default"}; }

std::shared_ptr<Material> ReadMaterial(FieldReader& f, const std::string& key) {
    const nlohmann::json* m = f.Raw(key);
    if (!m) return nullptr;
    // The code after each check uses the value as already proven, so it counts on Fail not
    // returning.
    if (!m->is_object()) f.Fail(key, "expected {\"name\": ..., \"renderQueue\": ...}");
    auto mat = std::make_shared<Material>();
    // The name's effect on blending waits until all keys are read, so key order does not matter
    // and an explicit blend wins: a material named "Additive" with blend Alpha stays Alpha.
    bool blendGiven = false;
    for (auto& [k, v] : m->items()) {
        if (k == "name" && v.is_string()) {
            mat->name = v.get<std::string>();
        } else if (k == "shader" && v.is_string()) {
            mat->shader = Shader::Find(v.get<std::string>());
            if (!mat->shader) f.Fail(key + ".shader", "no draw program is named '" + v.get<std::string>() + "'");
        } else if (k == "floats" && v.is_object()) {
            for (auto& [name, x] : v.items()) {
                if (!x.is_number()) f.Fail(key + ".floats." + name, "expected a number");
                mat->SetFloat(name, x.get<float>());
            }
        } else if (k == "renderQueue" && v.is_number_integer()) {
            // Needs a JSON integer: 3000.0 is parsed as a float and ends in the last branch.
            mat->renderQueue = v.get<int>();
        } else if (k == "blend" && v.is_string()) {
            auto b = v.get<std::string>();
            if (b == "Alpha")
                mat->blend = Material::Blend::Alpha;
            else if (b == "Additive")
                mat->blend = Material::Blend::Additive;
            else if (b == "Multiply")
                mat->blend = Material::Blend::Multiply;
            else
                f.Fail(key + ".blend", "expected Alpha, Additive or Multiply");
            blendGiven = true;
        } else if (k == "color" && v.is_array() && (v.size() == 3 || v.size() == 4)) {
            // Alpha starts at 1, so [1, 0.5, 0] gives an opaque colour.
            float c[4] = {1, 1, 1, 1};
            for (size_t i = 0; i < v.size(); ++i) {
                if (!v[i].is_number()) f.Fail(key + ".color", "expected [r, g, b] or [r, g, b, a]");
                c[i] = v[i].get<float>();
            }
            mat->color = {c[0], c[1], c[2], c[3]};
        } else {
            f.Fail(key + "." + k, "unknown key or wrong type");
        }
    }
    // Effects name their additive materials so; the name alone makes them glow.
    if (!blendGiven && mat->name.find("Additive") != std::string::npos) mat->blend = Material::Blend::Additive;
    return mat;
}

namespace {
template <class T>
T& Add(GameObject& go) {
    auto c = std::make_shared<T>();
    go.AddComponentInstance(c, false);
    // The caller's reference relies on the object keeping its own share of the component, as c
    // ends here.
    return *c;
}

// What every world renderer reads: its switch, sorting and material.
template <class R>
void ReadRenderer(FieldReader& f, R& r) {
    f.ReadBool("enabled", r.enabled);
    f.ReadInt("sortingOrder", r.sortingOrder);
    f.ReadString("sortingLayerName", r.sortingLayerName);
    // Becomes null when the template has no material, since ReadMaterial returns null for an
    // absent key.
    r.sharedMaterial = ReadMaterial(f, "material");
}
}  // namespace

void RegisterRenderTemplateTypes(std::map<std::string, ComponentRegistry::Reader>& readers) {
    RegisterAnimatorTemplateType(readers);
    readers["SpriteRenderer"] = [](GameObject& go, FieldReader& f) {
        auto& r = Add<SpriteRenderer>(go);
        ReadRenderer(f, r);
        f.ReadString("sprite", r.spriteName);
        f.ReadColor("color", r.color);
        f.ReadBool("flipX", r.flipX);
        f.ReadBool("flipY", r.flipY);
    };
    readers["LineRenderer"] = [](GameObject& go, FieldReader& f) {
        auto& r = Add<LineRenderer>(go);
        ReadRenderer(f, r);
        if (const nlohmann::json* ps = f.Raw("positions")) {
            if (!ps->is_array()) f.Fail("positions", "expected an array of [x, y, z]");
            for (auto& p : *ps) {
                if (!p.is_array() || p.size() != 3 || !p[0].is_number() || !p[1].is_number() || !p[2].is_number())
                    f.Fail("positions", "expected an array of [x, y, z]");
                // Points are appended in template order; a template without positions adds none.
                r.positions.push_back({p[0].get<float>(), p[1].get<float>(), p[2].get<float>()});
            }
        }
        f.ReadFloat("startWidth", r.startWidth);
        f.ReadFloat("endWidth", r.endWidth);
        f.ReadColor("startColor", r.startColor);
        f.ReadColor("endColor", r.endColor);
        f.ReadBool("useWorldSpace", r.useWorldSpace);
        f.ReadBool("loop", r.loop);
    };
    readers["RawImage"] = [](GameObject& go, FieldReader& f) {
        auto& r = Add<RawImage>(go);
        f.ReadColor("color", r.color);
        f.ReadBool("raycastTarget", r.raycastTarget);
        // EmitGraphic later picks the draw program from this material's shader name.
        r.material = ReadMaterial(f, "material");
    };
}

}  // namespace Vesk::Engine
