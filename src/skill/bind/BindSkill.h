#pragma once

namespace Vesk {

class LuaEnv;

// The skill editor's data types under Vesk.SkillEditor, its enumerations and SkillScene; also
// makes the template loader know the skill components.
void BindSkill(LuaEnv& env);

}  // namespace Vesk
