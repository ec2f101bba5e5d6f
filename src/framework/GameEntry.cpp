/*
 * Keeps the process-wide list of framework components and the single shutdown handler. Components
 * add themselves in Awake and leave in OnDestroy or, at the latest, in their destructor, so the
 * raw pointers don't outlive them.
 */
#include "framework/GameEntry.h"

#include <algorithm>

#include "engine/Player.h"
#include "framework/Log.h"

namespace Vesk::Framework {
namespace {
GameEntry::ShutdownHandler& Handler() {
    // Built on first use, so it can be set during another file's static initialisation.
    static GameEntry::ShutdownHandler s_Handler;
    return s_Handler;
}
}  // namespace

std::vector<FrameworkComponent*>& GameEntry::Components() {
    static std::vector<FrameworkComponent*> s_Components;
    return s_Components;
}

void GameEntry::RegisterComponent(FrameworkComponent* component) {
    auto& list = Components();
    // Registering twice keeps one entry, at its first position.
    if (std::find(list.begin(), list.end(), component) == list.end()) list.push_back(component);
}

void GameEntry::UnregisterComponent(FrameworkComponent* component) {
    auto& list = Components();
    list.erase(std::remove(list.begin(), list.end(), component), list.end());
}

void GameEntry::Shutdown(ShutdownType type) {
    Log::Info("Shutdown Game Framework ({0})...", static_cast<int>(type));
    // An installed handler replaces the default below entirely. Without one, None does nothing and
    // every other type asks the current player, if any, to quit with 0.
    if (auto& h = Handler()) {
        h(type);
        return;
    }
    if (type == ShutdownType::None) return;
    if (auto* p = Engine::Player::Current()) p->RequestQuit(0);
}

void GameEntry::SetShutdownHandler(ShutdownHandler handler) { Handler() = std::move(handler); }

FrameworkComponent::~FrameworkComponent() { GameEntry::UnregisterComponent(this); }
void FrameworkComponent::Awake() { GameEntry::RegisterComponent(this); }
void FrameworkComponent::OnDestroy() { GameEntry::UnregisterComponent(this); }

}  // namespace Vesk::Framework
