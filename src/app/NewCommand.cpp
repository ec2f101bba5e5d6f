// vesk new NAME: writes a product that starts clean (no warning, no error): its main script,
// product.json, build information, a dictionary with the host's system texts, and a desktop
// SDK configuration.
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>

#include "app/Commands.h"
#include "engine/AtomicFile.h"

namespace Vesk::App {
namespace {
namespace fs = std::filesystem;

// The raw literal ends at the first closing parenthesis directly followed by a double quote, so
// the script must not contain that pair. The same holds for the dictionary below.
constexpr char kMainScript[] =
    R"(-- The main script: the host runs it, then calls the Client* functions below (docs/lua-api.md).
local Game = Vesk.Game

function ClientInit()
    Vesk.Log.Info("scripts loaded")
end

function ClientEnter(procedure, owner)
    Game.GameData:CloseLoadingUI()
    print(Game.Localization:GetString("Game.Hello", Game.Localization.Language))
    -- Game time: every second until the game leaves.
    Game.Timer:Add(1000, 1000, function(sn)
        print("one second of game time")
        return 1000
    end)
end

function ClientUpdate(owner, elapsed, realElapsed) end

function ClientLeave(owner, isShutdown) end

function ClientDestroy() end

function OnApplicationPause(paused)
    Vesk.Log.Info(paused and "paused" or "resumed")
end
)";

// The texts the host itself shows (dialog buttons, update and network dialogs, the update's
// progress) and one of the game's own, in English and simplified Chinese.
constexpr char kDictionary[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Dictionaries>
  <Dictionary Language="English">
    <String Key="ConfirmButton" Value="OK" />
    <String Key="CancelButton" Value="Cancel" />
    <String Key="Dialog.OtherButton" Value="More" />
    <String Key="RetryButton" Value="Retry" />
    <String Key="QuitButton" Value="Quit" />
    <String Key="UpdateButton" Value="Update" />
    <String Key="ForceUpdate.Title" Value="New version" />
    <String Key="ForceUpdate.Message" Value="A new version of the game is available. Please update to go on playing." />
    <String Key="ForceUpdate.UpdateButton" Value="Update" />
    <String Key="NetworkFailed.Title" Value="Network error" />
    <String Key="UpdateResource.FailureTitle" Value="Update failed" />
    <String Key="UpdateResource.FailureMsg" Value="The game could not check for updates: {0}" />
    <String Key="UpdateResource.Message" Value="The resources could not be updated: {0}" />
    <String Key="UpdateResource.Tips" Value="Updating resources {0}/{1}: {2} of {3}" />
    <String Key="UpdateResource.CheckRes" Value="Checking resources..." />
    <String Key="UpdateResource.CheckResDone" Value="Resources checked." />
    <String Key="UpdateResourceViaCarrierDataNetwork.Title" Value="Update over mobile data" />
    <String Key="UpdateResourceViaCarrierDataNetwork.Message" Value="The update downloads {0} {1} over mobile data. Update now?" />
    <String Key="Game.Hello" Value="Hello from a new Vesk game ({0})." />
  </Dictionary>
  <Dictionary Language="ChineseSimplified">
    <String Key="ConfirmButton" Value="确定" />
    <String Key="CancelButton" Value="取消" />
    <String Key="Dialog.OtherButton" Value="更多" />
    <String Key="RetryButton" Value="重试" />
    <String Key="QuitButton" Value="退出" />
    <String Key="UpdateButton" Value="更新" />
    <String Key="ForceUpdate.Title" Value="新版本" />
    <String Key="ForceUpdate.Message" Value="游戏有新版本，请更新后继续游戏。" />
    <String Key="ForceUpdate.UpdateButton" Value="更新" />
    <String Key="NetworkFailed.Title" Value="网络错误" />
    <String Key="UpdateResource.FailureTitle" Value="更新失败" />
    <String Key="UpdateResource.FailureMsg" Value="无法检查更新：{0}" />
    <String Key="UpdateResource.Message" Value="资源更新失败：{0}" />
    <String Key="UpdateResource.Tips" Value="正在更新资源 {0}/{1}：{2} / {3}" />
    <String Key="UpdateResource.CheckRes" Value="正在检查资源……" />
    <String Key="UpdateResource.CheckResDone" Value="资源检查完成。" />
    <String Key="UpdateResourceViaCarrierDataNetwork.Title" Value="使用移动数据更新" />
    <String Key="UpdateResourceViaCarrierDataNetwork.Message" Value="本次更新将使用移动数据下载 {0} {1}，是否立即更新？" />
    <String Key="Game.Hello" Value="来自新 Vesk 游戏的问候（{0}）。" />
  </Dictionary>
</Dictionaries>
)";

// Draws from the random device once per digit. Its range is a multiple of 16, so the remainder
// favours no digit; 16 digits carry 64 random bits.
std::string RandomHex(size_t digits) {
    std::random_device device;
    std::string out;
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < digits; ++i) out += kHex[device() % 16];
    return out;
}

int NewProduct(const std::string& where) {
    // Normalising is purely lexical and does not need the path to exist: 'games/../foo' becomes
    // '<cwd>/foo'. It also resolves '.' and '..', so those can stand for a real directory name.
    const fs::path dir = fs::absolute(where).lexically_normal();
    // A path such as 'foo/' or '.' ends in a separator after normalising and has no filename; its
    // parent then gives the name. For '.' in /work/demo the path is '/work/demo/', the parent
    // '/work/demo' and the name 'demo'. The root directory still gives an empty name and is
    // refused below.
    const std::string name = (dir.has_filename() ? dir : dir.parent_path()).filename().string();
    std::error_code ec;
    if (name.empty() || name == "." || name == "..") {
        std::cerr << "vesk new: '" << where << "' names no directory to create\n";
        return Exit::Usage;
    }
    // An empty directory that already exists is accepted. A file, a directory with content, or one
    // whose content cannot be listed is refused, so that nothing already there is overwritten.
    if (fs::exists(dir, ec) && !(fs::is_directory(dir, ec) && fs::is_empty(dir, ec))) {
        std::cerr << "vesk new: '" << dir.string() << "' already exists and is not an empty directory\n";
        return Exit::Config;
    }
    // ordered_json keeps the keys in the order given here, which is the order a person will see in
    // the file. The buildInfo and dictionary values must match the file names in the list below.
    nlohmann::ordered_json product = {
        {"name", name}, {"resourceMode", "editor"}, {"buildInfo", "BuildInfo.json"}, {"dictionary", "Dictionary.xml"}};
    // The directory's name serves twice: as the product name above and as GameResourceName here.
    nlohmann::ordered_json buildInfo = {
        {"GameVersion", "0.1.0"}, {"InternalGameVersion", 1}, {"CheckVersionUrl", ""}, {"GameResourceName", name}};
    // An empty analytics address and a fixed Android id: a desktop device set up on purpose.
    nlohmann::ordered_json sdk = {
        {"sdkType", "editor"},
        {"androidId", RandomHex(16)},
        {"info", {{"KEL_GAME_AUTHURL", ""}, {"KEL_GAME_CHANNEL", "desktop"}, {"KEL_GAME_SUB_CHANNEL", ""}}}};
    // Each path is relative to the product directory. The main script must stay first, because the
    // closing message prints files[0] as its location. All texts are built before the first write,
    // so a failure to serialise the JSON leaves nothing on disk.
    const std::pair<const char*, std::string> files[] = {
        {"Product/Lua/game_lua/vesk_lua/main.lua", kMainScript},
        {"product.json", product.dump(2) + "\n"},
        {"BuildInfo.json", buildInfo.dump(2) + "\n"},
        {"Dictionary.xml", kDictionary},
        {"sdk.json", sdk.dump(2) + "\n"},
    };
    for (auto& [rel, text] : files) {
        fs::path file = dir / rel;
        // Creates the product directory itself along with any level below it; a directory that is
        // already there is not an error. For the main script this makes the whole
        // Product/Lua/game_lua/vesk_lua chain.
        fs::create_directories(file.parent_path(), ec);
        // If the directory failed, ec is set, the write is skipped and the message carries the
        // reason; if only the write failed, ec is clear and just the path is shown. Files written
        // earlier in the loop stay in place.
        if (ec || !Engine::AtomicFile::Write(file, text)) {
            std::cerr << "vesk new: cannot write '" << file.string() << "'" << (ec ? ": " + ec.message() : "") << "\n";
            return Exit::Config;
        }
    }
    // The suggested command repeats the path as typed, so it works from the current directory,
    // while the first line shows the absolute one.
    std::cout << "Created the product '" << name << "' in " << dir.string() << "\n"
              << "  main script: " << (dir / files[0].first).string() << "\n"
              << "Run it with: vesk run " << where << "\n";
    return Exit::Ok;
}

}  // namespace

void RegisterNewCommands(CLI::App& app) {
    // The option writes into this string during parsing and the callback reads it later, both
    // after this function has returned, so the callback's copy of the shared pointer keeps it
    // alive.
    auto name = std::make_shared<std::string>();
    auto* cmd = app.add_subcommand("new",
                                   "Create a product that runs as it is: main script, product.json, "
                                   "dictionary, build information, desktop SDK configuration");
    cmd->add_option("name", *name, "Directory of the new product (its last name is the product's name)")->required();
    cmd->callback([name] { SetExitCode(NewProduct(*name)); });
}

}  // namespace Vesk::App
