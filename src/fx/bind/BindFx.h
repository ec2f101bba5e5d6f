#pragma once
#include <cstdint>
#include <map>

#include "engine/GameObject.h"

namespace Vesk {

class LuaEnv;

// Effect, its config and EffectComponent; the lightning chain, the UI mesh effects, the
// capture, blur and material helpers; their template readers.
void BindFx(LuaEnv& env);

void BindLightningChain(LuaEnv& env);         // BindLightning.cpp
void BindDrawMultiLine(LuaEnv& env);          // BindUIMeshEffects.cpp
void BindSetImageUV2AndOutline(LuaEnv& env);  // BindUIMeshEffects.cpp
void BindGuideMask(LuaEnv& env);              // BindUIMeshEffects.cpp
void BindSceneSamplingAndBlur(LuaEnv& env);   // BindCapture.cpp
void BindReplaceMaterial(LuaEnv& env);        // BindCapture.cpp
void BindWidgetsText(LuaEnv& env);            // BindWidgetsText.cpp
void BindWidgetsWorld(LuaEnv& env);           // BindWidgetsWorld.cpp
void BindWidgets(LuaEnv& env);                // BindWidgets.cpp: joystick, buttons, pointer and drag events

// The component a widget's static Get finds: on the object or below it.
template <class T>
T* FindBelow(Engine::GameObject* go) {
    return go ? go->GetComponentInChildren<T>() : nullptr;
}

// Enum-keyed dictionaries as Lua sees them: integer keys.
template <class K, class V>
std::map<int64_t, V> KeyedByInt(const std::map<K, V>& in) {
    std::map<int64_t, V> out;
    for (auto& [k, v] : in) out.emplace(static_cast<int64_t>(k), v);
    return out;
}
template <class K, class V>
void FromInt(const std::map<int64_t, V>& in, std::map<K, V>& out) {
    out.clear();
    for (auto& [k, v] : in) out.emplace(static_cast<K>(k), v);
}

}  // namespace Vesk
