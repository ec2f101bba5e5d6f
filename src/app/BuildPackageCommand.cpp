// `vesk build-package PRODUCT [OUT]`: the shipped data that package mode reads, built from the
// product's loose files: main.vpk holds the scripts blob as the entry the preload step loads,
// assets.vpk every other file of Product/.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/Commands.h"
#include "app/Runtime.h"
#include "app/ScriptEncryption.h"
#include "boot/Product.h"
#include "engine/AtomicFile.h"
#include "framework/Log.h"
#include "framework/ResourcePackage.h"
#include "lua/ScriptPack.h"

namespace Vesk::App {
namespace {
namespace fs = std::filesystem;
using Framework::Log;

// Plays two parts: the entry name the main script must have among the collected scripts, and the
// name under which the whole scripts blob is stored in main.vpk. BuildPackage relies on both being
// the same string.
constexpr const char* kMainScript = "Lua/game_lua/vesk_lua/main.lua";

struct BuildPackageOptions {
    std::string product;
    std::string out;
    std::string encrypt = "none";
    std::string logLevel = "info";
};

struct Contents {
    // Each entry's bytes are already encrypted when it lands here; its name stays readable.
    std::vector<ScriptPack::Entry> scripts;  // in entry-name order: the same blob on every machine
    Framework::ResourcePackageBuilder assets;
};

// Scripts from Product/Lua (*.lua only), assets from everywhere else below Product/.
Contents Collect(const fs::path& source, const std::string& encrypt) {
    Contents c;
    for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        auto rel = it->path().lexically_relative(source);
        auto bytes = Engine::AtomicFile::Read(it->path());
        // One unreadable file ends the build. BuildPackage has written nothing at this point, so
        // packages from an earlier build stay as they were.
        if (!bytes) throw std::runtime_error("cannot read '" + it->path().string() + "'");
        // Compares the whole first path component, not a prefix: `Lua/a.lua` is a script, while
        // `LuaExtra/a.lua` goes to the assets under that full relative name.
        if (*rel.begin() != "Lua") {
            c.assets.Add(rel.generic_string(), std::move(*bytes));
        } else if (it->path().extension() == ".lua") {
            auto name = ScriptPack::EntryName(rel.lexically_relative("Lua"));
            c.scripts.push_back({name, EncryptScript(encrypt, ScriptPack::Bytes(bytes->begin(), bytes->end()))});
        }
    }
    // Directory iteration has no specified order, so without the sort the blob could differ
    // between two builds of the same tree.
    std::sort(c.scripts.begin(), c.scripts.end(), [](auto& a, auto& b) { return a.name < b.name; });
    return c;
}

// Only adds an "s", so `what` needs a regular plural: 1 gives "1 script", 0 gives "0 scripts".
std::string Counted(size_t n, const std::string& what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

// True when `path` is `dir` or lies below it. Both are resolved first, so `..` and symbolic links
// cannot hide the relation, and the end of `path` need not exist yet. The comparison goes by
// component: /p/Product/out runs through all of /p/Product and is inside, while /p/Product2
// differs at the last component and is not.
bool Inside(const fs::path& path, const fs::path& dir) {
    auto p = fs::weakly_canonical(path), d = fs::weakly_canonical(dir);
    return std::mismatch(d.begin(), d.end(), p.begin(), p.end()).first == d.end();
}

// Goes from checks to collecting to writing, so a wrong option, a missing key or a missing main
// script returns before either package is touched. The result is the process exit code: Usage for
// a bad log level or output place, Config for the other failures.
int BuildPackage(const BuildPackageOptions& o) {
    RunOptions logging;
    logging.logLevel = o.logLevel;
    if (!SetUpLogging(logging)) return Exit::Usage;
    try {
        Product product = Product::Load(o.product);
        const fs::path source = fs::path(o.product) / "Product";
        if (!fs::is_directory(source)) {
            Log::Error("'{0}' has no Product directory to build the packages from.", o.product);
            return Exit::Config;
        }
        const fs::path out = o.out.empty() ? fs::path(o.product) / product.shippedData : fs::path(o.out);
        // Collect takes every file outside Lua as an asset, so packages written into the source
        // tree would be packed into the next build.
        if (Inside(out, source)) {
            Log::Error("The packages cannot go to '{0}': it is inside '{1}', which they are built from.", out.string(),
                       source.string());
            return Exit::Usage;
        }
        // Has to come before Collect, which encrypts each script as it reads it.
        if (!PrepareScriptKey(o.encrypt, o.product)) return Exit::Config;
        Contents c = Collect(source, o.encrypt);
        const bool hasMain =
            std::any_of(c.scripts.begin(), c.scripts.end(), [](auto& s) { return s.name == kMainScript; });
        if (!hasMain) {
            Log::Error("'{0}' has no main script: create '{1}'.", source.string(),
                       (source / "Lua/game_lua/vesk_lua/main.lua").string());
            return Exit::Config;
        }
        // Needs the sorted entries from Collect; Encode turns them into the single blob that
        // becomes the only entry of main.vpk.
        auto blob = ScriptPack::Encode(c.scripts);
        Framework::ResourcePackageBuilder main;
        main.Add(kMainScript, std::string(blob.begin(), blob.end()));
        main.Write(out / "main.vpk");
        // A stale assets package of an earlier build would still be read.
        if (c.assets.Count() > 0)
            c.assets.Write(out / "assets.vpk");
        else
            fs::remove(out / "assets.vpk");
        std::cout << "Built '" << (out / "main.vpk").string() << "' (" << Counted(c.scripts.size(), "script")
                  << ", encryption " << o.encrypt << ")";
        if (c.assets.Count() > 0)
            std::cout << " and '" << (out / "assets.vpk").string() << "' (" << Counted(c.assets.Count(), "asset")
                      << ")";
        std::cout << ".\n";
        if (fs::is_directory(out / "Lua"))
            Log::Warning("'{0}' holds loose scripts (Lua/*.dat): they win over the package's scripts.", out.string());
        // Shown only for the default place, since the suggested command names the product and not
        // a separate OUT directory.
        if (o.out.empty()) std::cout << "Run it: vesk run " << o.product << " --mode package\n";
        return Exit::Ok;
    } catch (const std::exception& e) {
        // Takes in whatever the loading, reading, encoding and writing steps throw, so these
        // failures end as a logged message and a Config exit code.
        Log::Error("{0}", e.what());
        return Exit::Config;
    }
}

}  // namespace

void RegisterBuildPackageCommands(CLI::App& app) {
    // Shared ownership keeps the options alive after this function returns: CLI11 fills them
    // during the parse, and the callback, holding its own copy of the pointer, reads them
    // afterwards.
    auto o = std::make_shared<BuildPackageOptions>();
    auto* cmd = app.add_subcommand("build-package", "Build the resource packages a product runs from in package mode");
    cmd->add_option("PRODUCT", o->product, "Product directory")->required()->check(CLI::ExistingDirectory);
    cmd->add_option("OUT", o->out, "Directory for main.vpk and assets.vpk (default: the product's shipped data)");
    cmd->add_option("--encrypt", o->encrypt,
                    "Script encryption: aes or none (default none); the key is the product's ABPassWord")
        ->check(CLI::IsMember({"aes", "none"}));
    cmd->add_option("--log-level", o->logLevel, "debug, info, warning, error or fatal");
    cmd->callback([o] { SetExitCode(BuildPackage(*o)); });
}

}  // namespace Vesk::App
