/*
 * Takes a command line from registration to exit code. CLI11 runs the chosen subcommand's callback
 * inside the parse, and as a callback returns nothing, it leaves its result through SetExitCode;
 * RunCommandLine reads that back once the parse ends without an exception. When the parse fails,
 * the raw words are scanned a second time to find the likely typing slip, and the error goes to
 * stderr with that hint.
 */
#include "app/Commands.h"

#include <iostream>

#include "app/CliChecks.h"

#ifndef VESK_VERSION
// Must be a string literal, because RunCommandLine joins it to "vesk " by placing the two side by
// side.
#define VESK_VERSION "0.1.0"
#endif

namespace Vesk::App {
namespace {
// Stays 0 unless a command sets it, so a callback that reports nothing counts as success.
int g_ExitCode = 0;

std::vector<std::string> LongNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* o : app.get_options())
        for (auto& n : o->get_lnames()) names.push_back("--" + n);
    return names;
}

// The subcommand the command line chose (the first word naming one), or null.
const CLI::App* ChosenCommand(const CLI::App& app, int argc, char** argv) {
    // Works from the raw words because it is needed after a failed parse. The empty filter makes
    // get_subcommands return the registered subcommands, not just the parsed ones.
    for (int i = 1; i < argc; ++i)
        for (const CLI::App* sub : app.get_subcommands({}))
            if (sub->get_name() == argv[i]) return sub;
    return nullptr;
}

// "Did you mean ...?" for the first word that names nothing known.
std::string Suggestion(const CLI::App& app, int argc, char** argv) {
    const CLI::App* chosen = ChosenCommand(app, argc, argv);
    if (!chosen) {
        std::vector<std::string> commands;
        for (const CLI::App* sub : app.get_subcommands({})) commands.push_back(sub->get_name());
        for (int i = 1; i < argc; ++i) {
            std::string word = argv[i];
            // Words starting with a dash are options; the first other word is taken as the
            // intended command, and the search ends with it either way.
            if (word.rfind('-', 0) == 0) continue;
            if (auto near = Nearest(word, commands); !near.empty())
                return "'" + word + "' is not a vesk command; did you mean '" + near + "'?";
            return "'" + word + "' is not a vesk command (" + JoinAlternatives(commands) + ")";
        }
        return {};
    }
    auto options = LongNames(*chosen);
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word.rfind("--", 0) != 0) continue;
        // Cuts "--frames=5" down to "--frames", the form LongNames produces; without an "=" the
        // whole word is kept.
        word = word.substr(0, word.find('='));
        bool known = false;
        for (auto& o : options) known = known || o == word;
        // An unknown option with no close match does not end the loop either, so a later word can
        // still give the hint.
        if (known) continue;
        if (auto near = Nearest(word, options); !near.empty())
            return "'" + word + "' is not an option of 'vesk " + chosen->get_name() + "'; did you mean '" + near + "'?";
    }
    return {};
}

// CLI11 says "--frames: must be ..."; the sentence reads "--frames must be ...".
std::string Sentence(std::string what) {
    if (what.rfind("--", 0) == 0)
        if (auto colon = what.find(": "); colon != std::string::npos) what.erase(colon, 1);
    return what;
}

}  // namespace

int ExitCode() { return g_ExitCode; }
void SetExitCode(int code) { g_ExitCode = code; }

void RegisterCommands(CLI::App& app) {
    RegisterRunCommands(app);
    RegisterNewCommands(app);
    RegisterPackCommands(app);
    RegisterLuaCommands(app);
    RegisterServeCommands(app);
    RegisterBuildResourcesCommands(app);
    RegisterBuildPackageCommands(app);
}

int RunCommandLine(int argc, char** argv) {
    CLI::App app{"vesk - the native host of a Lua game"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "vesk " VESK_VERSION);
    app.footer(
        "Exit codes: 0 success, 1 Lua error, 2 usage error, 3 product or configuration error, "
        "130 interrupted (docs/cli.md).");
    RegisterCommands(app);
    try {
        // The command itself runs in here, so its uncaught exceptions reach the handlers below as
        // well.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // The help and version requests derive from ParseError in CLI11, so their handlers must
        // come before that one, or asking for help would end as a usage error. exit() prints the
        // requested text.
        app.exit(e);
        return Exit::Ok;
    } catch (const CLI::CallForAllHelp& e) {
        app.exit(e);
        return Exit::Ok;
    } catch (const CLI::CallForVersion& e) {
        app.exit(e);
        return Exit::Ok;
    } catch (const CLI::ParseError& e) {
        std::string hint = Suggestion(app, argc, argv);
        std::cerr << "vesk: " << Sentence(e.what()) << "\n";
        if (!hint.empty()) std::cerr << "vesk: " << hint << "\n";
        std::cerr << "Run 'vesk --help' (or 'vesk COMMAND --help') for the commands and their options.\n";
        return Exit::Usage;
    } catch (const std::exception& e) {
        // A failure no command caught (a file system error, say): reported, never an abort.
        std::cerr << "vesk: " << e.what() << "\n";
        return Exit::Config;
    }
    return ExitCode();
}

}  // namespace Vesk::App
