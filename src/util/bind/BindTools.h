#pragma once

namespace Vesk {

class LuaEnv;

// The Lua table every group adds its members to.
inline constexpr const char* kTools = "Vesk.Tools";

// Vesk.Tools (every group below) and Vesk.DateTime.
void BindTools(LuaEnv& env);

// The groups, each adding its members to the one Vesk.Tools table. A new group is a
// BindTools<Group> declared here, defined in a file of its own and added to BindTools' list.
void BindDateTime(LuaEnv& env);
void BindToolsNumbers(LuaEnv& env);
void BindToolsText(LuaEnv& env);
void BindToolsTime(LuaEnv& env);
void BindToolsHash(LuaEnv& env);
void BindToolsFiles(LuaEnv& env);
void BindToolsNet(LuaEnv& env);
void BindToolsTypes(LuaEnv& env);
void BindToolsContainers(LuaEnv& env);
void BindToolsScene(LuaEnv& env);  // BindToolsScene.cpp: scene, geometry and physics helpers

}  // namespace Vesk
