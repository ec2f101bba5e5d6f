#pragma once
// The skill types in scene-object templates. Every component type is a component entry named
// by its type ("ActiveSpell", "Damage", ...); values held by a field are written inline:
// records as objects of their fields, effects, field values and shape arguments as objects
// whose "type" names their class, enumerations as numbers (names are read too), vectors as
// [x, y, z], an empty reference as null. The format is described in docs/skill-editor.md.
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "skill/SkillComponent.h"
#include "skill/SpellAffect.h"
#include "skill/ValueTree.h"

namespace Vesk::SkillEditor {

// Makes the template loader know the skill component types; safe to call more than once.
void RegisterTemplateTypes();

// A value that has no template form (a non-finite number, a cycle): names the object and field.
class SkillWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The component entry of `component` ({"type": ..., fields...}); `object` names its owner in
// errors. Throws SkillWriteError.
nlohmann::json WriteComponent(const SkillComponent& component, const std::string& object);

// The class name of a held value, as the "type" of its template form.
std::string_view TypeNameOf(const BaseFieldValue& value);
std::string_view TypeNameOf(const MovingShape::_ShapeArgs& value);

}  // namespace Vesk::SkillEditor
