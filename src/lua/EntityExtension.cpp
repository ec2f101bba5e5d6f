/*
 * Turns the various ways to show an entity into one call on the entity manager. The Lua-table
 * overloads fill in the default group or priority and end in the four-argument form, while the
 * typed templates end in ShowTyped. Both paths draw their ids from the same counter.
 */
#include "lua/EntityExtension.h"

#include <stdexcept>

#include "boot/Game.h"
#include "framework/GameEntry.h"
#include "lua/AssetUtility.h"
#include "lua/LuaEntityLogic.h"

namespace Vesk {

// Looked up on each call and not cached, so a manager registered later is found.
Framework::EntityComponent& EntityExtension::Manager() {
    auto* m = Game::Entity();
    if (!m) m = Framework::GameEntry::GetComponent<Framework::EntityComponent>();
    if (!m) throw std::runtime_error("Entity manager is invalid.");
    return *m;
}

int EntityExtension::ShowEntity(const std::string& assetpath, const LuaTable& userdata) {
    return ShowEntity(assetpath, DefaultGroup, LuaEntityPriority, userdata);
}

int EntityExtension::ShowEntity(const std::string& assetpath, const std::string& entityGroup,
                                const LuaTable& userdata) {
    return ShowEntity(assetpath, entityGroup, LuaEntityPriority, userdata);
}

int EntityExtension::ShowEntity(const std::string& assetpath, int priority, const LuaTable& userdata) {
    return ShowEntity(assetpath, DefaultGroup, priority, userdata);
}

int EntityExtension::ShowEntity(const std::string& assetpath, const std::string& entityGroup, int priority,
                                const LuaTable& userdata) {
    // The id is taken before the table check, so a rejected call still uses one up: after -1, a
    // failed show takes -2 and the next gets -3.
    const int id = --s_SerialId;
    if (userdata.Type() != LUA_TTABLE) throw std::invalid_argument("The user data of a Lua entity must be a table.");
    // Built on the first valid call and reused by later ones.
    static const auto type = Framework::EntityLogicType::Of<LuaEntityLogic>("Vesk.LuaEntityLogic");
    Manager().ShowEntity(id, type, assetpath, entityGroup, priority, std::any(userdata));
    return id;
}

int EntityExtension::ShowTyped(const Framework::EntityLogicType& type, const std::string& assetpath,
                               const std::string& group, int priority, std::any userdata) {
    const int id = --s_SerialId;
    // Unlike the Lua-table path, the asset name is converted here, so callers pass the short form.
    Manager().ShowEntity(id, type, AssetUtility::GetMoldPath(assetpath), group, priority, std::move(userdata));
    return id;
}

}  // namespace Vesk
