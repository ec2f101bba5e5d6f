// The registry's components from Lua, against the real components of the entry scene.
#include <nlohmann/json.hpp>

#include "EntityHost.h"
#include "ErrorOf.h"
#include "framework/SettingComponent.h"
#include "lua/LuaSendEventArgs.h"

namespace Vesk::Test {
namespace {

using ServiceBinding = EntityHost;

TEST_F(ServiceBinding, EveryRegistryComponentIsALiveHandle) {
    const char* names[] = {"Base",       "Config",     "DataNode",   "DataTable", "Debugger",     "Download",
                           "Entity",     "Event",      "FileSystem", "Fsm",       "Localization", "Network",
                           "ObjectPool", "Procedure",  "Resource",   "Scene",     "Setting",      "Sound",
                           "UI",         "WebRequest", "Lua",        "Timer",     "Effect",       "GameData"};
    // Each name gets its own chunk, so a component that is missing or null is reported by name and
    // the others are still checked.
    for (const char* name : names)
        EXPECT_TRUE(Eval<bool>(std::string("return not IsNull(Vesk.Game.") + name + ")")) << name;
    // A few members of each kind the components offer.
    EXPECT_TRUE(Eval<bool>(R"(
        local G = Vesk.Game
        return G.Procedure.CurrentProcedureName == 'Idle' and G.Procedure:HasProcedure('Idle')
           and G.Resource.EditorResourceMode and G.Resource:HasAsset('Molds/none.mold') == false
           and G.Sound:HasSoundGroup('nothing') == false and G.WebRequest.WaitingTaskCount == 0
           and G.Download.WorkingAgentCount == 0 and G.Setting.Count >= 0
    )"));
}

// Writes settings from Lua, reads them back there, and then follows them into the saved file and a
// second store. Save has to come last in the script, since the checks below read what it wrote.
TEST_F(ServiceBinding, SettingsOfEveryTypeAreSavedAndReadBack) {
    // The // operator keeps 1000 // 3 an integer, 333, where / would give a fraction that SetInt
    // refuses. The math.type check makes sure that integers don't come back as floats such as 3.0.
    // RemoveSetting returns true only if the key was there, so the second call gives false.
    Run(R"(
        local S, K = Vesk.Game.Setting, Vesk.Constant.Setting
        S:SetInt(K.QualityLevel, Vesk.QualityLevelType.Good)
        S:SetBool(K.MusicMuted, true)
        S:SetFloat(K.MusicVolume, 0.25)
        S:SetString(K.Language, 'Korean')
        S:SetInt('Game.Coins', 1000 // 3)
        assert(S:GetInt(K.QualityLevel) == 3 and math.type(S:GetInt(K.QualityLevel)) == 'integer')
        assert(S:GetBool(K.MusicMuted) == true)
        assert(S:GetFloat(K.MusicVolume) == 0.25)
        assert(S:GetString(K.Language) == 'Korean')
        -- absent keys give the default, or the type's empty value
        assert(S:GetInt('none', 7) == 7 and S:GetInt('none') == 0)
        assert(S:GetBool('none', true) == true and S:GetString('none') == '' and S:GetFloat('none', 1.5) == 1.5)
        assert(S:HasSetting('Game.Coins') and S:RemoveSetting('Game.Coins'))
        assert(not S:HasSetting('Game.Coins') and not S:RemoveSetting('Game.Coins'))
        assert(S:Save())
    )");
    // The saved file holds the values with their types; a fresh store reads them back.
    auto saved = nlohmann::json::parse(ReadFile(Game::Setting()->File()));
    EXPECT_EQ(saved["Vesk.Setting.QualityLevel"], 3);
    EXPECT_EQ(saved["Vesk.Setting.MusicMuted"], true);
    EXPECT_EQ(saved["Vesk.Setting.Language"], "Korean");
    // The key was set and removed before Save, so it must leave no trace in the file.
    EXPECT_FALSE(saved.contains("Game.Coins"));
    // A separate component shares no memory with the one Lua wrote to, so its values can only come
    // from the file.
    Framework::SettingComponent fresh;
    fresh.Load(Game::Setting()->File());
    EXPECT_EQ(fresh.GetInt("Vesk.Setting.QualityLevel"), 3);
    EXPECT_FLOAT_EQ(fresh.GetFloat("Vesk.Setting.MusicVolume"), 0.25f);

    // 1.5 has no integer form at all, whereas 2^40 is a whole number that is too large for the int
    // behind SetInt; the two give different messages.
    const std::pair<const char*, const char*> errors[] = {
        {"Vesk.Game.Setting:SetInt('q', 1.5)", "number has no integer representation"},
        {"Vesk.Game.Setting:SetInt('q', 2^40)", "integer out of range"},
        {"Vesk.Game.Setting:SetFloat('v', 'loud')", "number expected, got string"},
        {"Vesk.Game.Setting:GetInt()", "string expected, got no value"},
    };
    for (auto& [code, part] : errors) {
        const std::string error = ErrorOf(env(), code);
        EXPECT_NE(error.find(part), std::string::npos) << code << " -> " << error;
        EXPECT_NE(error.find("test:1:"), std::string::npos) << error;
    }
}

// Results reach Lua in two ways here: asset loads through the callbacks in the options table, and
// sounds through the global play events. One callback raises an error on purpose, to show that the
// other results still arrive.
TEST_F(ServiceBinding, AssetLoadsAndSoundsReportToLua) {
    Asset("Data/items.txt", "1,2,3");
    Asset("Sounds/wind.wav", "not really a wave");
    Run(R"(
        Seen = {}
        local R = Vesk.Game.Resource
        R:LoadAsset('Assets/BundleResources/Data/items.txt', {userData = 'u', priority = 1,
            onSuccess = function(name, asset, seconds, ud) Seen[#Seen + 1] = name .. '|' .. asset.Text .. '|' .. ud end})
        R:LoadAsset('Data/none.txt', {onFailure = function(name, status) Seen[#Seen + 1] = name .. '|' .. status end})
        R:LoadAsset('Data/items.txt', {onSuccess = function() error('asset callback broke') end})
        local S = Vesk.Game.Sound
        assert(S:AddSoundGroup('Ambience', 2) and S:HasSoundGroup('Ambience') and S:GetSoundGroup('Ambience').Name == 'Ambience')
        Vesk.LuaCallStatic.AddEvent(Vesk.Framework.PlaySoundSuccessEventArgs.EventId, function(sender, e)
            Seen[#Seen + 1] = 'sound|' .. e.SoundAssetName .. '|' .. e.SoundGroupName .. '|' .. e.UserData
        end)
        Vesk.LuaCallStatic.AddEvent(Vesk.Framework.PlaySoundFailureEventArgs.EventId, function(sender, e)
            Seen[#Seen + 1] = 'no sound|' .. e.ErrorCode
        end)
        local params = Vesk.Framework.PlaySoundParams()
        params.Loop = true
        Wind = S:PlaySound('Assets/BundleResources/Sounds/wind.wav', 'Ambience', 0, params, 'wind')
        S:PlaySound('Assets/BundleResources/Sounds/wind.wav', 'Nowhere')
    )");
    Frames(3);
    auto seen = Eval<std::vector<std::string>>("return Seen");
    // Sorting makes the comparison independent of the order in which the loads and sounds finish.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen,
              (std::vector<std::string>{"Assets/BundleResources/Data/items.txt|1,2,3|u", "Data/none.txt|1",
                                        "no sound|1", "sound|Assets/BundleResources/Sounds/wind.wav|Ambience|wind"}));
    // Wind is a Lua global holding what PlaySound returned, so it is still available to this later
    // chunk.
    EXPECT_TRUE(Eval<bool>("return Vesk.Game.Sound:StopSound(Wind, 0.5)"));
    // The error raised in the callback is collected by the fixture instead of ending the frame,
    // and it has to be the only one.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("test:7:"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("asset callback broke"), std::string::npos) << errors[0];
}

// Shows that Clear resets a record to event type -1 without user data, and that a record dropped
// by Lua is used again.
TEST_F(ServiceBinding, LuaSendEventArgsCreate) {
    Run(R"(
        local e = Vesk.LuaSendEventArgs.Create(7, 'payload')
        assert(e.EventType == 7 and e.UserData == 'payload' and e.Id == Vesk.LuaSendEventArgs.EventId)
        e:Clear()
        assert(e.EventType == -1 and e.UserData == nil)
    )");
    // Lua's record goes back to its pool when Lua lets it go, and is handed out next.
    Run("collectgarbage() collectgarbage()");
    // The global Kept holds the record in Lua. The shared pointer returned here is gone after this
    // statement, so it doesn't delay the release.
    const LuaSendEventArgs* lent =
        Eval<std::shared_ptr<LuaSendEventArgs>>("Kept = Vesk.LuaSendEventArgs.Create(2, 'x') return Kept").get();
    // Without Kept nothing refers to the record any more, and the collections let it go back to
    // the pool.
    Run("Kept = nil collectgarbage() collectgarbage()");
    auto again = LuaSendEventArgs::Create(1, {});
    // Only the addresses are compared; lent must not be dereferenced, since the record now belongs
    // to another owner. Equal addresses mean that the record was reused and not newly allocated.
    EXPECT_EQ(again.get(), lent);
    // The reused record held type 2 before, so 1 shows that Create overwrites the old contents.
    EXPECT_EQ(again->EventType, 1);
}

}  // namespace
}  // namespace Vesk::Test
