#pragma once
// The entries of lua/bind: the engine's and the framework's classes (those layers never see a
// Lua header) and the lua folder's own. Called by RegisterHostBindings in this order.
#include <memory>

namespace Vesk {

class LuaEnv;
namespace Engine {
class Transform;
}

void BindEngine(LuaEnv& env);     // BindEngine.cpp: scene objects, components, UI widgets, assets, particles
void BindRender(LuaEnv& env);     // BindRender.cpp: graphics, draw programs, materials, render textures, animators
void BindFramework(LuaEnv& env);  // BindFramework.cpp: the framework's components, records and events
void BindServices(LuaEnv& env);   // BindServices.cpp: settings, web requests, downloads, resources, sound, procedures
void BindLua(LuaEnv& env);        // BindLua.cpp: LuaEnv, LuaComponent, loaders, events
void BindUI(LuaEnv& env);         // BindUI.cpp: Lua forms, UIExtension, SoundExtension, sprite loader, load events
void BindEntity(LuaEnv& env);     // BindEntity.cpp: Lua entities and EntityExtension

// BindEngineScene.cpp: cameras, physics, the event system, shaders. BindUIItem.cpp: the item pool.
void BindEngineScene(LuaEnv& env);
void BindUIItem(LuaEnv& env);
void BindInput(LuaEnv& env);  // BindInput.cpp: Vesk.Input, injected pointer events and touches

// A transform as a weak handle watched through its object (transforms are members of objects).
std::weak_ptr<Engine::Transform> TransformHandle(Engine::Transform* t);

}  // namespace Vesk
