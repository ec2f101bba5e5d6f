#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/Scene.h"
#include "framework/ProcedureComponent.h"

namespace Vesk {

// How the entry scene is put together: which procedures the manager creates and which one it
// enters first. Products choose these in their configuration.
struct EntrySceneOptions {
    std::vector<std::string> procedures;
    std::string entranceProcedure;
    std::shared_ptr<const Framework::ProcedureRegistry> registry;
};

// Builds the entry scene: "Framework" carries the framework components, "Customs" the host's
// custom components, "Game" the entry component. Their order is the per-frame update order.
void BuildEntryScene(Engine::Scene& scene, const EntrySceneOptions& options);

}  // namespace Vesk
