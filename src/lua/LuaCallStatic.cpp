/*
 * Passes Lua's subscriptions and events on to the game's event component, which must be registered
 * before the first call.
 */
#include "lua/LuaCallStatic.h"

#include <stdexcept>

#include "boot/Game.h"
#include "framework/EventComponent.h"
#include "lua/LuaSendEventArgs.h"

namespace Vesk {
namespace {
Framework::EventComponent& Events() {
    auto* events = Game::Event();
    if (!events) throw std::runtime_error("LuaCallStatic: no event component is registered (Game.Event)");
    return *events;
}
}  // namespace

void LuaCallStatic::AddEvent(int eventId, const Framework::EventHandler& onEventHandler) {
    Events().Subscribe(eventId, onEventHandler);
}

void LuaCallStatic::RemoveEvent(int eventId, const Framework::EventHandler& onEventHandler) {
    Events().Unsubscribe(eventId, onEventHandler);
}

// eventType travels inside the arguments and does not choose the subscribers; listeners for Lua
// events subscribe under LuaSendEventArgs::EventId().
void LuaCallStatic::FireEvent(int eventType, std::any sender, std::any param) {
    Events().Fire(std::move(sender), LuaSendEventArgs::Create(eventType, std::move(param)));
}

}  // namespace Vesk
