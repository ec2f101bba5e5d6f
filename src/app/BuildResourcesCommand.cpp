// `vesk build-resources PRODUCT OUT`: the directory an update server hosts for updatable mode.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/Commands.h"
#include "app/Runtime.h"
#include "app/ScriptEncryption.h"
#include "boot/BuildInfo.h"
#include "boot/UpdateProcedures.h"
#include "engine/AtomicFile.h"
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

std::string ReadAll(const fs::path& p) { return Engine::AtomicFile::Read(p).value_or(std::string()); }

std::string WritePackage(Framework::ResourcePackageBuilder& b) {
    auto tmp = fs::temp_directory_path() / ("vesk-build-" + std::to_string(::getpid()) + ".vpk");
    b.Write(tmp);
    auto bytes = ReadAll(tmp);
    fs::remove(tmp);
    return bytes;
}

int BuildResources(const BuildResourcesOptions& o) {
    RunOptions logging;  // errors below are reported through the log
    if (!SetUpLogging(logging)) return 2;
    fs::path product = o.product, out = o.out;
    auto source = product / "Product";
    if (!fs::is_directory(source)) {
        Log::Error("'{0}' has no Product directory to publish.", product.string());
        return 2;
    }
    std::vector<Framework::ResourcePublisher::Input> inputs;
    // Resource "main": every script packed into the blob the preload step reads.
    ScriptPack::Bytes blob;
    std::vector<std::pair<std::string, fs::path>> scripts;
    std::map<std::string, Framework::ResourcePackageBuilder> others;  // one package per top folder
    for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        auto rel = it->path().lexically_relative(source);
        auto top = rel.begin()->string();
        if (top == "Lua") {
            if (it->path().extension() == ".lua")
                scripts.emplace_back(ScriptPack::EntryName(rel.lexically_relative("Lua")), it->path());
            continue;
        }
        if (rel.begin() == std::prev(rel.end())) top = "assets";  // files at the top level
        others[top].Add(rel.generic_string(), ReadAll(it->path()));
    }
    if (scripts.empty()) {
        Log::Error("'{0}' has no Lua scripts.", (source / "Lua").string());
        return 2;
    }
    std::sort(scripts.begin(), scripts.end());
    if (!PrepareScriptKey(o.encrypt, o.product)) return 2;
    for (auto& [name, path] : scripts) {
        auto text = ReadAll(path);
        auto bytes = EncryptScript(o.encrypt, ScriptPack::Bytes(text.begin(), text.end()));
        ScriptPack::Append(blob, name, std::span<const uint8_t>(bytes.data(), bytes.size()));
    }
    Framework::ResourcePackageBuilder main;
    main.Add("Lua/game_lua/vesk_lua/main.lua", std::string(blob.begin(), blob.end()));
    inputs.push_back({"main", "", {"boot"}, WritePackage(main)});
    for (auto& [top, builder] : others) inputs.push_back({top, "", {top}, WritePackage(builder)});

    BuildInfo info;
    if (fs::is_regular_file(product / "BuildInfo.json")) {
        try {
            info = Engine::ParseJson(ReadAll(product / "BuildInfo.json")).get<BuildInfo>();
        } catch (const std::exception& e) {
            Log::Error("{0}: {1}", (product / "BuildInfo.json").string(), e.what());
            return 2;
        }
    }
    auto platform = o.platform.empty() ? ProcedureCheckVersion::GetPlatformPath() : o.platform;
    // The resource version moves on only when the published list changes.
    VersionData previous;
    bool hadPrevious = false;
    if (auto text = Engine::AtomicFile::Read(out / "version.json")) {
        try {
            previous = Engine::ParseJson(*text).get<VersionData>();
            hadPrevious = true;
        } catch (const std::exception&) {
        }
    }
    Framework::ResourcePublisher::Result result;
    int version = o.resourceVersion.value_or(hadPrevious ? previous.InternalResourceVersion : 1);
    try {
        result = Framework::ResourcePublisher::Publish(inputs, version, out / platform);
        if (!o.resourceVersion && hadPrevious && static_cast<int>(result.listHash) != previous.VersionListHashCode)
            result = Framework::ResourcePublisher::Publish(inputs, ++version, out / platform);
    } catch (const std::exception& e) {
        Log::Error("Publishing failed: {0}", e.what());
        return 1;
    }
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
    if (!Engine::AtomicFile::Write(out / "version.json", j.dump(1))) {
        Log::Error("Can not write '{0}'.", (out / "version.json").string());
        return 1;
    }
    // A copy of the list for people and for shipping it with the application (the -1 case).
    Engine::AtomicFile::Write(out / platform / "version-list.json", result.listText);
    std::cout << "Published " << result.list.resources.size() << " resource(s), resource version " << version << ", to "
              << (out / platform).string() << "\n";
    for (auto& r : result.list.resources)
        std::cout << "  " << r.RemoteName() << "  " << r.length << " bytes, " << r.compressedLength << " compressed\n";
    return 0;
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
