#pragma once
#include <functional>
#include <vector>

#include "framework/FrameworkComponent.h"
#include "framework/ShutdownType.h"

namespace Vesk::Framework {

// Where framework components are registered; GetComponent<T> is the lookup by type.
class GameEntry {
public:
    template <class T>
    static T* GetComponent() {
        for (auto* c : Components())
            if (auto* t = dynamic_cast<T*>(c)) return t;
        return nullptr;
    }

    static void RegisterComponent(FrameworkComponent* component);
    static void UnregisterComponent(FrameworkComponent* component);

    // Shuts the framework down: the installed handler decides what the program does for each
    // kind (the player quits for Quit; restart reloads the entry scene).
    static void Shutdown(ShutdownType type);
    using ShutdownHandler = std::function<void(ShutdownType)>;
    static void SetShutdownHandler(ShutdownHandler handler);

    static std::vector<FrameworkComponent*>& Components();
};

}  // namespace Vesk::Framework
