// `vesk pack`: turns a directory of Lua scripts into the packaged-scripts blob and/or loose
// Lua/<name>.dat files, plain or in the encrypted script format.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/Commands.h"
#include "app/Runtime.h"
#include "app/ScriptEncryption.h"
#include "engine/AtomicFile.h"
#include "engine/FileTree.h"
#include "framework/Log.h"
#include "lua/ScriptPack.h"

namespace Vesk::App {
namespace {

namespace fs = std::filesystem;
using Framework::Log;

// Filled by the command line parser. An empty output or loose means that this form is not written;
// Pack requires at least one of them.
struct PackOptions {
    std::string source;
    std::string output;
    std::string encrypt = "none";
    std::string loose;
    std::string product;
    std::string logLevel = "info";
};

// The path is what gets read, the relative path gives the loose file its name, and entryName is
// both the sort key and the name inside the blob.
struct Script {
    fs::path path;
    fs::path relative;
    std::string entryName;
};

// Every *.lua below `root`, in entry-name order so that the blob is the same on every machine.
// A directory that cannot be read, or a link out of `root`, fails the whole pack.
std::vector<Script> Collect(const fs::path& root) {
    std::vector<Script> scripts;
    for (auto& file : Engine::FileTree::List(root)) {
        // The comparison is case-sensitive: 'a.LUA' is skipped. So is a file named just '.lua',
        // which has no extension by the rules of std::filesystem.
        if (file.relative.extension() != ".lua") continue;
        scripts.push_back(Script{file.path, file.relative, ScriptPack::EntryName(file.relative)});
    }
    // Compares raw bytes, not by locale; a locale's collation could differ between machines.
    std::sort(scripts.begin(), scripts.end(),
              [](const Script& a, const Script& b) { return a.entryName < b.entryName; });
    return scripts;
}

int Pack(const PackOptions& o) {
    // Only the log level is taken from the command line here; the other run options keep their
    // defaults.
    RunOptions logging;
    logging.logLevel = o.logLevel;
    if (!SetUpLogging(logging)) return Exit::Usage;
    if (o.output.empty() && o.loose.empty()) {
        Log::Error("Nothing to write: give OUT_FILE, --loose OUT_DIR or both.");
        return Exit::Usage;
    }
    std::error_code ec;
    if (!fs::is_directory(o.source, ec)) {
        // A missing directory may set ec too, so that code is left to the plain message; other
        // errors, such as a denied permission, are shown with their reason.
        if (ec && ec != std::errc::no_such_file_or_directory)
            Log::Error("Cannot open the source directory '{0}': {1}.", o.source, ec.message());
        else
            Log::Error("Source directory '{0}' does not exist.", o.source);
        return Exit::Config;
    }
    try {
        auto scripts = Collect(o.source);
        if (scripts.empty()) {
            Log::Error("No Lua scripts (*.lua) under '{0}'.", o.source);
            return Exit::Config;
        }
        // Must come before the loop: EncryptScript receives only the mode and the bytes, and the
        // product directory is passed on nowhere else.
        if (!PrepareScriptKey(o.encrypt, o.product)) return Exit::Config;

        std::vector<ScriptPack::Entry> entries;
        entries.reserve(scripts.size());
        size_t sourceBytes = 0;
        for (const auto& s : scripts) {
            auto text = Engine::AtomicFile::Read(s.path, ec);
            if (!text) {
                Log::Error("Cannot read '{0}': {1}.", s.path.string(), ec.message());
                return Exit::Config;
            }
            sourceBytes += text->size();
            // Checked before the entry is added, so one bad name stops the pack before either
            // output is written.
            if (!ScriptPack::IsValidUtf8(s.entryName)) {
                Log::Error("Script path '{0}' is not valid UTF-8 and cannot be packed.", s.path.string());
                return Exit::Config;
            }
            // Each pass adds exactly one entry or leaves the function, so entries[i] belongs to
            // scripts[i]. The loose output below depends on this match. Encryption happens once,
            // and both outputs hold the same bytes.
            entries.push_back({s.entryName, EncryptScript(o.encrypt, ScriptPack::Bytes(text->begin(), text->end()))});
            Log::Debug("Packed '{0}' as '{1}' ({2} bytes).", s.path.string(), s.entryName, entries.back().data.size());
        }

        if (!o.output.empty()) {
            // Output starts only after every script has been read and encrypted, so an unreadable
            // script leaves an earlier blob untouched.
            auto blob = ScriptPack::Encode(entries);
            if (!Engine::AtomicFile::Write(o.output, std::span<const unsigned char>(blob), ec)) {
                Log::Error("Cannot write '{0}': {1}.", o.output, ec.message());
                return Exit::Config;
            }
            std::cout << "Packed " << entries.size() << " scripts (" << sourceBytes << " bytes) into '" << o.output
                      << "' (" << blob.size() << " bytes, encryption " << o.encrypt << ").\n";
        }
        if (!o.loose.empty()) {
            size_t looseBytes = 0;
            for (size_t i = 0; i < entries.size(); ++i) {
                // The name comes from the relative path through ScriptName, not from entryName.
                // These files follow the blob, so a failure here leaves the new blob and the loose
                // files already written in place.
                auto target = fs::path(o.loose) / "Lua" / (ScriptPack::ScriptName(scripts[i].relative) + ".dat");
                if (!Engine::AtomicFile::Write(target, std::span<const unsigned char>(entries[i].data), ec)) {
                    Log::Error("Cannot write '{0}': {1}.", target.string(), ec.message());
                    return Exit::Config;
                }
                looseBytes += entries[i].data.size();
            }
            std::cout << "Wrote " << entries.size() << " loose scripts (" << looseBytes << " bytes) under '"
                      << (fs::path(o.loose) / "Lua").string() << "' (encryption " << o.encrypt << ").\n";
        }
        return 0;
    } catch (const std::exception& e) {
        // Exceptions from listing, encrypting or encoding end here and become an exit code instead
        // of leaving the command's callback.
        Log::Error("{0}", e.what());
        return Exit::Config;
    }
}

}  // namespace

void RegisterPackCommands(CLI::App& app) {
    // Shared with the callback, because parsing fills the options after this function has
    // returned.
    auto o = std::make_shared<PackOptions>();
    auto* pack =
        app.add_subcommand("pack", "Pack a directory of Lua scripts into a script blob and/or loose .dat files");
    pack->add_option("SRC_DIR", o->source, "Directory whose *.lua scripts are packed")->required();
    pack->add_option("OUT_FILE", o->output, "Script blob to write");
    pack->add_option("--encrypt", o->encrypt, "Script encryption: aes, xor or none (default none)")
        ->check(CLI::IsMember(kScriptEncryptions));
    pack->add_option("--loose", o->loose, "Also write each script as OUT_DIR/Lua/<name>.dat");
    pack->add_option("--product", o->product, "Product directory whose BuildSettings.json holds the key");
    pack->add_option("--log-level", o->logLevel, "debug, info, warning, error or fatal");
    pack->callback([o] { SetExitCode(Pack(*o)); });
}

}  // namespace Vesk::App
