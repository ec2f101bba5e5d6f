#pragma once
#include <CLI/CLI.hpp>
#include <string>

namespace Vesk::App {

// The exit codes of every command (docs/cli.md).
namespace Exit {
constexpr int Ok = 0;
constexpr int LuaError = 1;       // a Lua error: the game could not start, or a bounded run had errors
constexpr int Usage = 2;          // the command line is wrong
constexpr int Config = 3;         // the product, a configuration or input file, or a port cannot be used
constexpr int Interrupted = 130;  // Ctrl-C or SIGTERM
}  // namespace Exit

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
void RegisterBuildPackageCommands(CLI::App& app);
void RegisterNewCommands(CLI::App& app);

// Parses the command line, runs the chosen command and answers its exit code; a command line
// error is explained (with the nearest command or option to a mistyped one) and gives Exit::Usage.
int RunCommandLine(int argc, char** argv);

}  // namespace Vesk::App
