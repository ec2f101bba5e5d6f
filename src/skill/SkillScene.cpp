/*
 * Moves a tree of skill objects between the running scene and template files. Loading checks the
 * name, parses the whole file and then instantiates it; saving walks the tree recursively into
 * JSON, turns that into text and only then touches the disk. Whatever the template form cannot
 * hold stops the save with an exception that names the object. The query methods at the end gather
 * components of one type from a live tree.
 */
#include "skill/SkillScene.h"

#include <set>

#include "boot/Game.h"
#include "engine/AtomicFile.h"
#include "engine/Layers.h"
#include "engine/Scene.h"
#include "skill/PassiveSpell.h"
#include "skill/SkillTemplate.h"
#include "skill/ValueTree.h"

namespace Vesk::SkillEditor {

using nlohmann::json;

namespace {

// Never returns, so callers may use what they have just checked, such as the cast pointer in
// ObjectNode.
[[noreturn]] void Refuse(const Engine::GameObject& go, const std::string& message) {
    throw SkillWriteError("object \"" + go.GetPath() + "\": " + message);
}

// Gives an empty object for a default transform, which ObjectNode then leaves out. A position of
// (1, 0, 0) with unit scale yields only localPosition and type.
json TransformEntry(const Engine::GameObject& go) {
    const auto& t = go.transform;
    if (!(t.localRotation == Engine::Quaternion::Identity())) Refuse(go, "a rotated transform cannot be saved");
    json entry = json::object();
    auto vec = [](Engine::Vector3 v) { return json::array({v.x, v.y, v.z}); };
    if (!(t.localPosition == Engine::Vector3{})) entry["localPosition"] = vec(t.localPosition);
    if (!(t.localScale == Engine::Vector3{1, 1, 1})) entry["localScale"] = vec(t.localScale);
    // The type is added last because the emptiness test must see only real differences.
    if (!entry.empty()) entry["type"] = "Transform";
    return entry;
}

// Writes only what differs from the defaults: an active object on layer 0 with no components or
// children becomes just its name.
json ObjectNode(const Engine::GameObject& go) {
    json node = json::object();
    node["name"] = go.name;
    if (!go.activeSelf()) node["active"] = false;
    if (go.layer != 0) {
        std::string layer = Engine::Layers::LayerToName(go.layer);
        // A layer without a name is stored by its number, so it is not lost.
        node["layer"] = layer.empty() ? json(go.layer) : json(layer);
    }
    json components = json::array();
    if (json t = TransformEntry(go); !t.empty()) components.push_back(std::move(t));
    for (auto& c : go.components()) {
        // Destroyed components may still be in the list; they are skipped before the type check so
        // that they cannot make a save fail.
        if (c->IsDestroyed()) continue;
        auto* skill = dynamic_cast<const SkillComponent*>(c.get());
        if (!skill) Refuse(go, "a component that is no skill component cannot be saved");
        components.push_back(WriteComponent(*skill, go.GetPath()));
    }
    if (!components.empty()) node["components"] = std::move(components);
    json children = json::array();
    std::set<std::string> names;
    for (auto& child : go.children()) {
        if (child->IsDestroyed()) continue;
        // The set is local to this call, so names must differ among siblings only; the same name
        // may recur at another depth.
        if (!names.insert(child->name).second) Refuse(go, "two children are named \"" + child->name + "\"");
        children.push_back(ObjectNode(*child));
    }
    if (!children.empty()) node["children"] = std::move(children);
    return node;
}

// Product-relative names only: outside input must not pick a path elsewhere on the machine.
std::filesystem::path ProductFile(const std::string& name) {
    std::filesystem::path rel(name);
    if (name.empty() || rel.is_absolute() || name.find('\\') != std::string::npos)
        throw std::invalid_argument("skill scene name '" + name + "' must be a relative path below Product/");
    // Compares whole path steps: "a/../b" is refused, "a..b" is accepted.
    for (auto& step : rel)
        if (step == "..") throw std::invalid_argument("skill scene name '" + name + "' must not contain '..'");
    return std::filesystem::path(Game::EditorProductPath()) / rel;
}

template <class T>
std::vector<T*> Collect(const Engine::GameObject& root) {
    return root.GetComponentsInChildren<T>(true);
}

}  // namespace

std::shared_ptr<Engine::Template> SkillScene::Parse(std::string_view text, std::string source) {
    // Registration comes before parsing, so callers of Parse and LoadFile need not do it
    // themselves.
    RegisterTemplateTypes();
    return Engine::Template::Parse(text, std::move(source));
}

std::shared_ptr<Engine::Template> SkillScene::LoadFile(const std::filesystem::path& file) {
    RegisterTemplateTypes();
    return Engine::Template::LoadFile(file);
}

json SkillScene::ToJson(const Engine::GameObject& root) { return ObjectNode(root); }

// Indents by two spaces. dump throws on a string that is not valid UTF-8.
std::string SkillScene::ToText(const Engine::GameObject& root) { return ToJson(root).dump(2) + "\n"; }

Engine::GameObject* SkillScene::Load(const std::string& name) {
    auto file = ProductFile(name);
    auto* scene = Engine::Scene::Active();
    if (!scene) throw std::runtime_error("cannot load skill scene '" + name + "': no active scene");
    // Parsed whole before anything enters the scene.
    auto t = LoadFile(file);
    return t->Instantiate(*scene).get();
}

void SkillScene::Save(const Engine::GameObject& root, const std::string& name) {
    auto file = ProductFile(name);
    // Built before any folder is created, so a refused tree leaves the disk as it was.
    std::string text = ToText(root);
    std::error_code ec;
    // The error code is not examined: if the folder is missing, the write below fails and reports
    // it.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (!Engine::AtomicFile::Write(file, text)) throw std::runtime_error("cannot write skill scene '" + name + "'");
}

// The pointers do not own the components and are valid only while those live.
std::vector<ActiveSpell*> SkillScene::ActiveSpells(const Engine::GameObject& root) {
    return Collect<ActiveSpell>(root);
}
std::vector<PassiveSpell*> SkillScene::PassiveSpells(const Engine::GameObject& root) {
    return Collect<PassiveSpell>(root);
}
std::vector<TriggerSpell*> SkillScene::TriggerSpells(const Engine::GameObject& root) {
    return Collect<TriggerSpell>(root);
}
std::vector<SpellEvent*> SkillScene::SpellEvents(const Engine::GameObject& root) { return Collect<SpellEvent>(root); }
std::vector<SpellAffect*> SkillScene::SpellAffects(const Engine::GameObject& root) {
    return Collect<SpellAffect>(root);
}

}  // namespace Vesk::SkillEditor
