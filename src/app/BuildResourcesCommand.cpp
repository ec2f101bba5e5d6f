// `vesk build-resources PRODUCT OUT`: the directory an update server hosts for updatable mode.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "app/Commands.h"
#include "app/Runtime.h"
#include "app/ScriptEncryption.h"
#include "boot/BuildInfo.h"
#include "boot/UpdateProcedures.h"
#include "engine/AtomicFile.h"
#include "engine/FileTree.h"
#include "engine/JsonInput.h"
#include "framework/Log.h"
#include "framework/ResourcePackage.h"
#include "framework/ResourcePublisher.h"
#include "lua/ScriptPack.h"

namespace Vesk::App {
namespace {
namespace fs = std::filesystem;
using Framework::Log;

struct BuildResourcesOptions {
    std::string product;
    std::string out;
    std::string updateUrl = "http://127.0.0.1:8080";
    std::string platform;
    std::optional<int> resourceVersion;
    int internalGameVersion = 2;
    bool forceGameUpdate = false;
    std::string appUrl;
    std::string encrypt = "none";
};

// A build step that cannot go on: the message names the file and the reason; `code` is the exit code.
struct BuildError : std::runtime_error {
    BuildError(const std::string& message, int code) : std::runtime_error(message), code(code) {}
    int code;
};

std::string ReadAll(const fs::path& p) {
    std::error_code ec;
    auto text = Engine::AtomicFile::Read(p, ec);
    if (!text) throw BuildError("Cannot read '" + p.string() + "': " + ec.message() + ".", Exit::Config);
    return std::move(*text);
}

// Why a file below Product/ cannot be published under its relative name, or nothing.
std::optional<std::string> Unpublishable(const std::string& name) {
    if (name.find('\\') != std::string::npos) return "its name holds a backslash, which is not a path separator here";
    if (!ScriptPack::IsValidUtf8(name)) return "its name is not valid UTF-8";
    if (name.size() > 0xffff) return "its name is too long";
    if (!Framework::IsSafeRelativeName(name)) return "its name is not a plain relative path";
    return std::nullopt;
}

struct Sources {
    std::vector<std::pair<std::string, fs::path>> scripts;            // entry name, file
    std::map<std::string, Framework::ResourcePackageBuilder> others;  // one package per top folder
};

// Reads the whole Product/ tree before anything is written, so a bad file publishes nothing.
Sources ReadSources(const fs::path& product, const fs::path& source) {
    Sources s;
    std::vector<Engine::FileTree::Entry> files;
    try {
        files = Engine::FileTree::List(source, product);
    } catch (const Engine::FileTreeError& e) {
        throw BuildError(e.what(), Exit::Config);
    }
    for (auto& file : files) {
        auto rel = file.relative;
        auto name = rel.generic_string();
        if (auto why = Unpublishable(name))
            throw BuildError("Cannot publish '" + file.path.string() + "': " + *why + ".", Exit::Config);
        auto top = rel.begin()->string();
        if (top == "Lua") {
            if (rel.extension() == ".lua")
                s.scripts.emplace_back(ScriptPack::EntryName(rel.lexically_relative("Lua")), file.path);
            continue;
        }
        if (rel.begin() == std::prev(rel.end())) top = "assets";  // files at the top level
        try {
            s.others[top].Add(name, ReadAll(file.path));
        } catch (const Framework::ResourcePackageError& e) {
            throw BuildError("Cannot publish '" + file.path.string() + "': " + e.what() + ".", Exit::Config);
        }
    }
    std::sort(s.scripts.begin(), s.scripts.end());
    return s;
}

bool IsInt32(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return v.get<uint64_t>() <= uint64_t{INT32_MAX};
    return v.is_number_integer() && v.get<int64_t>() >= INT32_MIN && v.get<int64_t>() <= INT32_MAX;
}

// The answer published last time, which the resource version moves on from. A file that is there
// but not such an answer is refused: silently starting again at 1 would roll every client back.
std::optional<VersionData> PreviousAnswer(const fs::path& file) {
    std::error_code ec;
    auto text = Engine::AtomicFile::Read(file, ec);
    if (!text) {
        if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
        throw BuildError("Cannot read '" + file.string() + "': " + ec.message() + ".", Exit::Config);
    }
    std::string why;
    VersionData v;
    try {
        auto j = Engine::ParseJson(*text);
        if (!j.is_object()) why = "not a JSON object";
        for (const char* key : {"InternalResourceVersion", "VersionListHashCode"})
            if (why.empty() && !(j.contains(key) && IsInt32(j[key]))) why = std::string("no 32-bit integer ") + key;
        if (why.empty()) v = j.get<VersionData>();
        if (why.empty() && v.InternalResourceVersion < 1) why = "InternalResourceVersion is below 1";
    } catch (const std::exception& e) {  // a syntax error, a member of the wrong type
        why = e.what();
    }
    if (!why.empty())
        throw BuildError("'" + file.string() + "' is not a usable version answer (" + why +
                             "); fix or remove it, or give --resource-version.",
                         Exit::Config);
    return v;
}

std::vector<Framework::ResourcePublisher::Input> PackageInputs(const Sources& sources, const BuildResourcesOptions& o) {
    std::vector<Framework::ResourcePublisher::Input> inputs;
    // Resource "main": every script packed into the blob the preload step reads.
    ScriptPack::Bytes blob;
    for (auto& [name, path] : sources.scripts) {
        auto text = ReadAll(path);
        auto bytes = EncryptScript(o.encrypt, ScriptPack::Bytes(text.begin(), text.end()));
        ScriptPack::Append(blob, name, std::span<const uint8_t>(bytes.data(), bytes.size()));
    }
    Framework::ResourcePackageBuilder main;
    main.Add("Lua/game_lua/vesk_lua/main.lua", std::string(blob.begin(), blob.end()));
    inputs.push_back({"main", "", {"boot"}, main.ToBytes()});
    for (auto& [top, builder] : sources.others) inputs.push_back({top, "", {top}, builder.ToBytes()});
    return inputs;
}

void WriteOrFail(const fs::path& file, const std::string& text) {
    std::error_code ec;
    if (!Engine::AtomicFile::Write(file, text, ec))
        throw BuildError("Cannot write '" + file.string() + "': " + ec.message() + ".", Exit::Config);
}

int Build(const BuildResourcesOptions& o) {
    fs::path product = o.product, out = o.out;
    // The platform folder is a name below OUT, never a way out of it.
    if (!o.platform.empty() && !Framework::IsSafeRelativeName(o.platform)) {
        Log::Error("--platform '{0}' must be a relative folder name inside OUT (no '..', not absolute).", o.platform);
        return Exit::Usage;
    }
    auto source = product / "Product";
    if (!fs::is_directory(source)) {
        Log::Error("'{0}' has no Product directory to publish.", product.string());
        return Exit::Config;
    }
    auto sources = ReadSources(product, source);
    if (sources.scripts.empty()) {
        Log::Error("'{0}' has no Lua scripts.", (source / "Lua").string());
        return Exit::Config;
    }
    if (!PrepareScriptKey(o.encrypt, o.product)) return Exit::Config;
    auto inputs = PackageInputs(sources, o);

    BuildInfo info;
    if (fs::is_regular_file(product / "BuildInfo.json")) {
        try {
            info = Engine::ParseJson(ReadAll(product / "BuildInfo.json")).get<BuildInfo>();
        } catch (const BuildError&) {
            throw;
        } catch (const std::exception& e) {
            Log::Error("{0}: {1}", (product / "BuildInfo.json").string(), e.what());
            return Exit::Config;
        }
    }
    auto platform = o.platform.empty() ? ProcedureCheckVersion::GetPlatformPath() : o.platform;
    // The resource version moves on only when the published list changes.
    std::optional<VersionData> previous;
    if (!o.resourceVersion) {
        previous = PreviousAnswer(out / "version.json");
    }
    int version = o.resourceVersion.value_or(previous ? previous->InternalResourceVersion : 1);
    auto prepared = Framework::ResourcePublisher::Prepare(inputs, version);
    if (previous && static_cast<int>(prepared.result.listHash) != previous->VersionListHashCode)
        prepared = Framework::ResourcePublisher::Prepare(inputs, ++version);
    const auto& result = prepared.result;
    // Leftovers of a run killed mid-write would otherwise be served for ever.
    for (auto& stale : Engine::AtomicFile::RemoveStaleTemporaries(out))
        Log::Info("Removed the unfinished '{0}' of an earlier run.", stale.string());
    try {
        Framework::ResourcePublisher::Write(prepared, out / platform);
    } catch (const std::runtime_error& e) {
        throw BuildError(std::string("Publishing failed: ") + e.what(), Exit::Config);
    }
    // A copy of the list for people and for shipping it with the application (the -1 case).
    WriteOrFail(out / platform / "version-list.json", result.listText);
    VersionData v;
    v.ForceGameUpdate = o.forceGameUpdate;
    v.GameUpdateUrl = o.updateUrl;
    v.AndroidAppUrl = o.appUrl;
    v.LatestGameVersion = info.GameVersion;
    v.InternalGameVersion = o.internalGameVersion;
    v.InternalResourceVersion = version;
    v.VersionListLength = static_cast<int>(result.listLength);
    v.VersionListHashCode = static_cast<int>(result.listHash);
    v.VersionListZipLength = static_cast<int>(result.listZipLength);
    v.VersionListZipHashCode = static_cast<int>(result.listZipHash);
    nlohmann::json j = v;
    // The answer goes last: until it is replaced, clients keep seeing the previous publication whole.
    WriteOrFail(out / "version.json", j.dump(1));
    std::cout << "Published " << result.list.resources.size() << " resource(s), resource version " << version << ", to "
              << (out / platform).string() << "\n";
    for (auto& r : result.list.resources)
        std::cout << "  " << r.RemoteName() << "  " << r.length << " bytes, " << r.compressedLength << " compressed\n";
    return 0;
}

int BuildResources(const BuildResourcesOptions& o) {
    RunOptions logging;  // errors below are reported through the log
    if (!SetUpLogging(logging)) return Exit::Usage;
    try {
        return Build(o);
    } catch (const BuildError& e) {
        Log::Error("{0}", e.what());
        return e.code;
    } catch (const std::exception& e) {  // VersionListError, ScriptPackError, a cipher failure
        Log::Error("Publishing failed: {0}", e.what());
        return Exit::Config;
    }
}

}  // namespace

void RegisterBuildResourcesCommands(CLI::App& app) {
    auto o = std::make_shared<BuildResourcesOptions>();
    auto* cmd =
        app.add_subcommand("build-resources", "Build the update-server directory of a product's updatable resources");
    cmd->add_option("PRODUCT", o->product, "Product directory")->required()->check(CLI::ExistingDirectory);
    cmd->add_option("OUT", o->out, "Directory to write (a web server hosts it)")->required();
    cmd->add_option("--update-url", o->updateUrl, "Address where OUT is served (the answer's GameUpdateUrl)");
    cmd->add_option("--platform", o->platform, "Platform folder (default: the one this host asks for)");
    cmd->add_option("--resource-version", o->resourceVersion,
                    "Internal resource version (default: previous, +1 on change)")
        ->check(CLI::PositiveNumber);
    cmd->add_option("--internal-game-version", o->internalGameVersion, "InternalGameVersion of the answer");
    cmd->add_flag("--force-game-update", o->forceGameUpdate, "Answer that the application must be replaced");
    cmd->add_option("--app-url", o->appUrl, "AndroidAppUrl of the answer");
    cmd->add_option("--encrypt", o->encrypt,
                    "Script encryption: aes or none (default none); the key is the product's ABPassWord")
        ->check(CLI::IsMember({"aes", "none"}));
    cmd->callback([o] { SetExitCode(BuildResources(*o)); });
}

}  // namespace Vesk::App
