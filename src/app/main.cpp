#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>

#include "app/Commands.h"

int main(int argc, char** argv) {
    CLI::App app{"vesk - the native host of a Lua game"};
    app.require_subcommand(1);
    Vesk::App::RegisterCommands(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    return Vesk::App::ExitCode();
}
