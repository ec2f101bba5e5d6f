#include "app/Commands.h"

namespace Vesk::App {
namespace {
int g_ExitCode = 0;
}

int ExitCode() { return g_ExitCode; }
void SetExitCode(int code) { g_ExitCode = code; }

void RegisterCommands(CLI::App& app) {
    RegisterRunCommands(app);
    RegisterPackCommands(app);
    RegisterLuaCommands(app);
    RegisterServeCommands(app);
    RegisterBuildResourcesCommands(app);
}

}  // namespace Vesk::App
