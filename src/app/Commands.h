#pragma once
#include <CLI/CLI.hpp>

namespace Vesk::App {

// Adds every subcommand; the chosen one runs from its callback and stores the exit code.
void RegisterCommands(CLI::App& app);
int ExitCode();
void SetExitCode(int code);

// One function per command family, each in its own file.
void RegisterRunCommands(CLI::App& app);
void RegisterPackCommands(CLI::App& app);
void RegisterLuaCommands(CLI::App& app);
void RegisterServeCommands(CLI::App& app);
void RegisterBuildResourcesCommands(CLI::App& app);

}  // namespace Vesk::App
