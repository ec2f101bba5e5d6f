#include "engine/Component.h"
#include "engine/GameObject.h"
#include "lua/runtime/Lua.h"
#include "lua/bind/HostBindings.h"

namespace Vesk {

void BindEngine(LuaEnv& env) {
    using Engine::Component;
    using Engine::GameObject;
    LuaClass<GameObject>(env, "Vesk.Engine.GameObject")
        .Field("name", &GameObject::name)
        .Field("layer", &GameObject::layer)
        .Property("activeSelf", &GameObject::activeSelf)
        .Property("activeInHierarchy", &GameObject::activeInHierarchy)
        .Method("SetActive", &GameObject::SetActive)
        .Method("Find", [](GameObject& self, const std::string& path) { return self.Find(path); });
    LuaClass<Component>(env, "Vesk.Engine.Component")
        .Field("enabled", &Component::enabled)
        .Property("gameObject", &Component::gameObject);
}

}  // namespace Vesk
