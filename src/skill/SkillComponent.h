#pragma once
#include <memory>
#include <string_view>

#include "engine/Component.h"

namespace Vesk::SkillEditor {

// Base of the skill components placed on scene objects of the editor scene. A copy made by
// GameObject::Instantiate is deep: the nested records, lists and effects are copied too, so an
// instance never shares its values with the template it came from.
class SkillComponent : public Engine::Component {
public:
    std::shared_ptr<Engine::Component> Clone() const override;
    // The type name the template files use for this component ("ActiveSpell", "Damage", ...).
    std::string_view TypeName() const;

protected:
    SkillComponent() = default;
    SkillComponent(const SkillComponent&) = default;
};

}  // namespace Vesk::SkillEditor
