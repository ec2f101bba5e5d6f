#pragma once
#include <any>
#include <cstdint>
#include <string>

#include "framework/EntityComponent.h"
#include "lua/runtime/LuaRef.h"

namespace Vesk {

// Entity ids and shows with the host's defaults. Ids count down from -1 for the life of the
// process, shared by every show of both families below.
class EntityExtension {
public:
    static inline int32_t s_SerialId = 0;
    static inline const std::string DefaultGroup = "LuaEntity";
    static constexpr int LuaEntityPriority = 100;

    // Lua-table entities: logic LuaEntityLogic, asset name as given, default priority 100.
    static int ShowEntity(const std::string& assetpath, const LuaTable& userdata);
    static int ShowEntity(const std::string& assetpath, const std::string& entityGroup, const LuaTable& userdata);
    static int ShowEntity(const std::string& assetpath, int priority, const LuaTable& userdata);
    static int ShowEntity(const std::string& assetpath, const std::string& entityGroup, int priority,
                          const LuaTable& userdata);

    // Typed entities: the caller's logic type, asset name through GetMoldPath, default priority 0.
    template <class T>
    static int ShowEntity(const std::string& assetpath, std::any userdata) {
        return ShowTyped(Framework::EntityLogicType::Of<T>(), assetpath, DefaultGroup, 0, std::move(userdata));
    }
    template <class T>
    static int ShowEntity(const std::string& assetpath, const std::string& group, std::any userdata) {
        return ShowTyped(Framework::EntityLogicType::Of<T>(), assetpath, group, 0, std::move(userdata));
    }
    template <class T>
    static int ShowEntity(const std::string& assetpath, int priority, std::any userdata) {
        return ShowTyped(Framework::EntityLogicType::Of<T>(), assetpath, DefaultGroup, priority, std::move(userdata));
    }
    template <class T>
    static int ShowEntity(const std::string& assetpath, const std::string& group, int priority, std::any userdata) {
        return ShowTyped(Framework::EntityLogicType::Of<T>(), assetpath, group, priority, std::move(userdata));
    }

    // The entity manager (Game.Entity, else the framework's registry); throws when there is none.
    static Framework::EntityComponent& Manager();

private:
    static int ShowTyped(const Framework::EntityLogicType& type, const std::string& assetpath, const std::string& group,
                         int priority, std::any userdata);
};

}  // namespace Vesk
