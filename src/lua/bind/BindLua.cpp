/*
 * Gives Lua access to the scripting layer itself: the environment, the script component, events,
 * loaders and file helpers. Two Stack specializations first teach the argument conversion to turn
 * a Lua function into a native subscriber, one for each kind of event handler. They stand before
 * the binders because a specialization must be declared before anything uses it. Both identify a
 * subscriber by the address of its Lua function, so passing the same function again yields the
 * same key. The binders then register their classes and static tables, and BindLua hands them all
 * to RegisterAll.
 */
#include "framework/EventPool.h"
#include "lua/AndroidUtility.h"
#include "lua/AssetUtility.h"
#include "lua/LuaCallStatic.h"
#include "lua/LuaComponent.h"
#include "lua/LuaLoader.h"
#include "lua/LuaSendEventArgs.h"
#include "lua/bind/BindSupport.h"
#include "lua/bind/LuaBindings.h"
#include "lua/runtime/Lua.h"

namespace Vesk {

// A Lua function as a subscriber of LuaComponent's pool, keyed by the function.
template <>
struct Stack<ScriptEventHandler> {
    static ScriptEventHandler Get(lua_State* L, int i) {
        if (!lua_isfunction(L, i)) LuaDetail::ThrowExpected(L, i, "function");
        // The function is held by a shared pointer because the callback may be copied: all copies
        // then use one LuaFunction, which lasts as long as any of them.
        auto fn = std::make_shared<LuaFunction>(LuaFunction::FromStack(L, i));
        // The key is the address of the function object. To unsubscribe, a script must pass the
        // very function it subscribed; writing the same function body again generally makes
        // another object with another key.
        return ScriptEventHandler([fn](const std::any& userData) { fn->Call(userData); }, lua_topointer(L, i));
    }
    // Only tests the type and takes no reference to the function, unlike Get.
    static bool Is(lua_State* L, int i) { return lua_isfunction(L, i); }
};

// A Lua function as a subscriber of the framework's event pool: called with (sender, args);
// the record is lent for the call only, since it goes back to its pool afterwards.
template <>
struct Stack<Framework::EventHandler> {
    static Framework::EventHandler Get(lua_State* L, int i) {
        if (!lua_isfunction(L, i)) LuaDetail::ThrowExpected(L, i, "function");
        auto fn = std::make_shared<LuaFunction>(LuaFunction::FromStack(L, i));
        return Framework::EventHandler(
            [fn](const Framework::Sender& sender, Framework::GameEventArgs& e) {
                // Each call makes a new token, so a handle from an earlier event is not tied to
                // this one even if the pool reuses the record at the same address. The local share
                // of the token ends when the lambda returns or throws.
                auto token = std::make_shared<char>(0);
                fn->Call(sender, LuaScoped<Framework::GameEventArgs>{&e, token});
            },
            lua_topointer(L, i));
    }
    static bool Is(lua_State* L, int i) { return lua_isfunction(L, i); }
};

namespace {

void BindLuaEnv(LuaEnv& env) {
    LuaClass<LuaEnv>(env, "Vesk.LuaEnv")
        .Method("DoString",
                [](LuaEnv& self, const std::string& chunk, std::optional<std::string> name) {
                    // The name is optional; without one the chunk is called "chunk".
                    return self.DoString(chunk, name.value_or("chunk"));
                })
        .Method("Tick", &LuaEnv::Tick)
        .Method("FullGc", &LuaEnv::FullGc)
        .Property("Memory", &LuaEnv::MemoryBytes);
}

// The strings are the exact spelling scripts must use, and Lua is case-sensitive: removeScripts
// starts with a small letter, AddScripts with a capital. Renaming one breaks existing scripts
// without a compile error.
void BindLuaComponent(LuaEnv& env) {
    LuaClass<LuaComponent>(env, "Vesk.LuaComponent")
        .Base<Framework::FrameworkComponent>()
        .Property("Env", &LuaComponent::Env)
        .Field("m_LastOperationElapse", &LuaComponent::m_LastOperationElapse)
        .Field("m_UnloadUnusedAssetsInterval", &LuaComponent::m_UnloadUnusedAssetsInterval)
        .Method("Initialize", &LuaComponent::Initialize)
        .Method("GetScripts", &LuaComponent::GetScripts)
        .Method("AddScripts", &LuaComponent::AddScripts)
        .Method("removeScripts", &LuaComponent::removeScripts)
        .Method("CallScript", &LuaComponent::CallScript)
        .Method("LoadScript", &LuaComponent::LoadScript)
        .Method("LoadLuaByte", &LuaComponent::LoadLuaByte)
        .Method("DecodeLuaBytes", &LuaComponent::DecodeLuaBytes)
        .Method("HotReLoad", &LuaComponent::HotReLoad)
        .Method("DoString", &LuaComponent::DoString)
        .Method("Subscribe", &LuaComponent::Subscribe)
        .Method("UnSubscribe", &LuaComponent::UnSubscribe)
        .Method("Fire", &LuaComponent::Fire);
}

void BindLuaCallStatic(LuaEnv& env) {
    LuaStatics(env, "Vesk.LuaCallStatic")
        .StaticFunction("AddEvent", &LuaCallStatic::AddEvent)
        .StaticFunction("RemoveEvent", &LuaCallStatic::RemoveEvent)
        .StaticFunction("FireEvent", &LuaCallStatic::FireEvent);
}

// EventId is bound through a getter that runs when a script reads it, whereas the entity events
// store theirs as a constant at registration. Create passes its new record through Owned before
// giving it to Lua.
void BindLuaSendEventArgs(LuaEnv& env) {
    LuaClass<LuaSendEventArgs>(env, "Vesk.LuaSendEventArgs")
        .Base<Framework::GameEventArgs>()
        .Field("EventType", &LuaSendEventArgs::EventType)
        .Field("UserData", &LuaSendEventArgs::UserData)
        .StaticProperty("EventId", [] { return LuaSendEventArgs::EventId(); })
        .StaticFunction("Create",
                        [](int eventType, std::any param) { return Owned(LuaSendEventArgs::Create(eventType, param)); })
        .Method("Clear", &LuaSendEventArgs::Clear);
}

// PotentialLeakCount and MemoryTableString are bound as properties, so a script reads them without
// parentheses; the four others are called.
void BindLuaMemoryLeakCheckerHelper(LuaEnv& env) {
    LuaStatics(env, "Vesk.LuaMemoryLeakCheckerHelper")
        .StaticFunction("StartMemoryLeakCheck", &LuaMemoryLeakCheckerHelper::StartMemoryLeakCheck)
        .StaticFunction("MemoryLeakCheck", &LuaMemoryLeakCheckerHelper::MemoryLeakCheck)
        .StaticFunction("MemoryLeakReport", &LuaMemoryLeakCheckerHelper::MemoryLeakReport)
        .StaticFunction("StopMemoryLeakCheck", &LuaMemoryLeakCheckerHelper::StopMemoryLeakCheck)
        .StaticProperty("PotentialLeakCount", &LuaMemoryLeakCheckerHelper::PotentialLeakCount)
        .StaticProperty("MemoryTableString", &LuaMemoryLeakCheckerHelper::MemoryTableString);
}

void BindLuaLoader(LuaEnv& env) {
    LuaStatics(env, "Vesk.LuaLoader")
        .StaticFunction("LoadScript", &LuaLoader::LoadScript)
        .StaticFunction("CallScript", &LuaLoader::CallScript)
        .StaticFunction("DoString", &LuaLoader::DoString)
        .StaticFunction("IsPersistentExist", &LuaLoader::IsPersistentExist)
        .StaticFunction("LoadPersistent", &LuaLoader::LoadPersistent)
        .StaticFunction("IsStreamingExists", &LuaLoader::IsStreamingExists)
        .StaticFunction("LoadStreamAsset", &LuaLoader::LoadStreamAsset)
        .StaticFunction("ReadAllBytes", &LuaLoader::ReadAllBytes)
        .StaticFunction("IsDebugExist", &LuaLoader::IsDebugExist)
        .StaticFunction("LoadDebug", &LuaLoader::LoadDebug);
}

void BindAndroidUtility(LuaEnv& env) {
    LuaStatics(env, "Vesk.AndroidUtility")
        .StaticFunction("IsAssetExists", &AndroidUtility::IsAssetExists)
        .StaticFunction("GetAssetString", &AndroidUtility::GetAssetString)
        .StaticFunction("GetAssetBytes", &AndroidUtility::GetAssetBytes);
}

void BindAssetUtility(LuaEnv& env) {
    LuaStatics(env, "Vesk.AssetUtility")
        .StaticFunction("GetMoldPath", &AssetUtility::GetMoldPath)
        .StaticFunction("GetMusicAsset", &AssetUtility::GetMusicAsset)
        .StaticFunction("GetUIImagePath", &AssetUtility::GetUIImagePath)
        .StaticFunction("GetAssetPath", &AssetUtility::GetAssetPath)
        .StaticFunction("CleanUTF8Bom", &AssetUtility::CleanUTF8Bom)
        .StaticFunction("SaveFile", &AssetUtility::SaveFile);
}

}  // namespace

// The entry point for this group. A binder left out of the list would leave its names undefined in
// Lua.
void BindLua(LuaEnv& env) {
    RegisterAll(env, {BindLuaEnv, BindLuaComponent, BindLuaCallStatic, BindLuaSendEventArgs,
                      BindLuaMemoryLeakCheckerHelper, BindLuaLoader, BindAndroidUtility, BindAssetUtility});
}

}  // namespace Vesk
