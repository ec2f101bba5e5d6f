#pragma once
// The editor scene of the skill editor: a scene-object template whose objects carry the skill
// components, loaded into the running scene and saved back in the same form.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Template.h"

namespace Vesk::SkillEditor {

class ActiveSpell;
class PassiveSpell;
class TriggerSpell;
class SpellEvent;
class SpellAffect;

class SkillScene {
public:
    // A template from text (throws Engine::TemplateError naming the file, the JSON path, the
    // object, the field and the value).
    static std::shared_ptr<Engine::Template> Parse(std::string_view text, std::string source);
    static std::shared_ptr<Engine::Template> LoadFile(const std::filesystem::path& file);
    // The template form of the tree under `root`. Throws SkillWriteError for what a template
    // cannot hold: a component of no skill type, a rotation, a non-finite number, a cycle,
    // siblings of one name.
    static nlohmann::json ToJson(const Engine::GameObject& root);
    static std::string ToText(const Engine::GameObject& root);

    // `name` below the editor product directory (Product/): a relative path without "..".
    // Load instantiates the template as a root of the active scene; nothing is added when the
    // template is refused. Save writes atomically, creating the folders.
    static Engine::GameObject* Load(const std::string& name);
    static void Save(const Engine::GameObject& root, const std::string& name);

    // The skill components under `root` (inactive objects included), depth first.
    static std::vector<ActiveSpell*> ActiveSpells(const Engine::GameObject& root);
    static std::vector<PassiveSpell*> PassiveSpells(const Engine::GameObject& root);
    static std::vector<TriggerSpell*> TriggerSpells(const Engine::GameObject& root);
    static std::vector<SpellEvent*> SpellEvents(const Engine::GameObject& root);
    static std::vector<SpellAffect*> SpellAffects(const Engine::GameObject& root);
};

}  // namespace Vesk::SkillEditor
