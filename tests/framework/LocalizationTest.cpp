/*
 * Checks how localized text is stored, formatted, parsed and loaded, how the starting language is
 * chosen, and how the JSON and version services behave. The localization component keeps a
 * dictionary that is filled by hand, by a replaceable helper that parses text, or from a file
 * through the resource component, which delivers in a later frame. The language comes from an
 * explicit choice, the editor setting or the locale variables. The JSON helper and the version
 * values are static, so a test that swaps the helper has to put it back.
 */
#include <gtest/gtest.h>

#include "engine/Player.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "framework/BaseComponent.h"
#include "framework/CaptureLogSink.h"
#include "framework/GameEntry.h"
#include "framework/Json.h"
#include "framework/LocalizationComponent.h"
#include "framework/ResourceComponent.h"
#include "framework/Version.h"
#include "support/Support.h"

using namespace Vesk;
using namespace Vesk::Framework;

namespace {

struct LocalizationFixture : ::testing::Test {
    void SetUp() override { Engine::Time::Reset(); }
    Engine::Scene scene;
    Engine::Player player{scene};
    LocalizationComponent* loc = scene.CreateGameObject("Game")->AddComponent<LocalizationComponent>();
};

TEST_F(LocalizationFixture, RawStringsAndFormattedLookup) {
    EXPECT_EQ(GameEntry::GetComponent<LocalizationComponent>(), loc);
    EXPECT_TRUE(loc->AddRawString("Hello", "Hello, {0}!"));
    EXPECT_TRUE(loc->AddRawString("Two", "{1} before {0}"));
    EXPECT_TRUE(loc->AddRawString("Plain", "No arguments {here}"));
    EXPECT_TRUE(loc->AddRawString("Braces", "{{0}} is {0}"));
    EXPECT_FALSE(loc->AddRawString("Hello", "again")) << "duplicates are refused";
    EXPECT_FALSE(loc->AddRawString("", "empty key"));
    EXPECT_EQ(loc->GetRawString("Hello"), "Hello, {0}!") << "the first value stays";
    // Four were accepted; the duplicate and the empty key did not count.
    EXPECT_EQ(loc->DictionaryCount(), 4u);

    // Doubled braces stand for literal ones when arguments are given, so "{{0}} is {0}" with 1
    // becomes "{0} is 1". Without arguments the text is returned as it is, which is why "{here}"
    // does no harm. If an argument is missing, the result is an error text made of the key, the
    // format and the arguments instead of an exception.
    struct Case {
        std::string got, expected;
    } cases[] = {
        {loc->GetString("Hello", "Ann"), "Hello, Ann!"},
        {loc->GetString("Hello", 42), "Hello, 42!"},
        {loc->GetString("Two", "a", 2.5), "2.5 before a"},
        {loc->GetString("Braces", 1), "{0} is 1"},
        {loc->GetString("Plain"), "No arguments {here}"},
        {loc->GetString("Missing"), "<NoKey>Missing"},
        {loc->GetString("Missing", 1), "<NoKey>Missing"},
        {loc->GetString("Two", "only"), "<Error>Two,{1} before {0},only"},
        {loc->GetRawString("Missing"), "<NoKey>Missing"},
    };
    for (auto& c : cases) EXPECT_EQ(c.got, c.expected);

    EXPECT_TRUE(loc->RemoveRawString("Two"));
    EXPECT_FALSE(loc->RemoveRawString("Two"));
    EXPECT_FALSE(loc->HasRawString("Two"));
}

TEST_F(LocalizationFixture, DefaultHelperAndPluggableHelper) {
    // Has to exist before the duplicate is parsed, or the warning would not be captured.
    Framework::ScopedLogCapture log;
    EXPECT_TRUE(loc->ParseData(std::string_view(R"({"A": "a", "B": "b"})")));
    EXPECT_EQ(loc->GetRawString("B"), "b");
    // A single refused key makes the whole parse report failure.
    EXPECT_FALSE(loc->ParseData(std::string_view(R"({"A": "again"})")));
    EXPECT_TRUE(
        log->Contains(LogLevel::Warning, "Can not add raw string with key 'A' which may be invalid or duplicate."));
    EXPECT_FALSE(loc->ParseData(std::string_view("not json")));
    // The three bytes of a UTF-8 byte order mark stand before the JSON; the byte overload has to
    // skip them.
    std::string bom = "\xEF\xBB\xBF{\"C\": \"c\"}";
    EXPECT_TRUE(loc->ParseData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bom.data()), bom.size())));
    EXPECT_EQ(loc->GetRawString("C"), "c");

    struct LineHelper : ILocalizationHelper {
        using ILocalizationHelper::ParseData;
        // Overriding one ParseData hides the base class overloads of that name, which is why the
        // using declaration above is needed.
        std::any seen;
        bool ParseData(LocalizationComponent& m, std::string_view text, const std::any& userData) override {
            seen = userData;
            // Splits at the first equals sign: "K=v" gives the key "K" and the value "v".
            auto eq = text.find('=');
            return m.AddRawString(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
        }
        Language SystemLanguage() const override { return Language::Korean; }
    };
    auto helper = std::make_shared<LineHelper>();
    // From here on both parsing and the system language come from this helper.
    loc->SetLocalizationHelper(helper);
    EXPECT_TRUE(loc->ParseData(std::string_view("K=v"), std::any(7)));
    EXPECT_EQ(loc->GetRawString("K"), "v");
    EXPECT_EQ(std::any_cast<int>(helper->seen), 7);
    EXPECT_EQ(loc->SystemLanguage(), Language::Korean);
}

TEST(Localization, LanguageFromLocale) {
    // The encoding after a dot and the modifier after an at sign are ignored, and a hyphen works
    // like an underscore. Region or script matters for zh and pt: TW, HK and Hant give traditional
    // Chinese, while plain zh gives simplified. "C", "POSIX", an empty name and unknown codes give
    // Unspecified.
    struct Case {
        const char* locale;
        Language expected;
    } cases[] = {
        {"zh_CN.UTF-8", Language::ChineseSimplified},
        {"zh_TW.UTF-8", Language::ChineseTraditional},
        {"zh_HK", Language::ChineseTraditional},
        {"zh-Hant", Language::ChineseTraditional},
        {"zh", Language::ChineseSimplified},
        {"en_US.UTF-8", Language::English},
        {"en_GB@euro", Language::English},
        {"ko_KR.UTF-8", Language::Korean},
        {"ja_JP", Language::Japanese},
        {"pt_BR", Language::PortugueseBrazil},
        {"pt_PT", Language::PortuguesePortugal},
        {"fr_FR", Language::French},
        {"C", Language::Unspecified},
        {"POSIX", Language::Unspecified},
        {"", Language::Unspecified},
        {"xx_YY", Language::Unspecified},
    };
    for (auto& c : cases) EXPECT_EQ(LanguageFromLocale(c.locale), c.expected) << c.locale;
}

TEST(Localization, LanguageFromEnvironmentHonoursPrecedence) {
    Vesk::Test::ScopedEnv all("LC_ALL"), messages("LC_MESSAGES"), lang("LANG");
    // LC_ALL wins over LC_MESSAGES, which wins over LANG: with de_DE, fr_FR and ko_KR all present
    // the answer is German. Empty strings and null entries throughout both end in Unspecified.
    struct Case {
        const char *lcAll, *lcMessages, *lang;
        Language expected;
    } cases[] = {
        {nullptr, nullptr, "ko_KR.UTF-8", Language::Korean}, {nullptr, "fr_FR", "ko_KR", Language::French},
        {"de_DE", "fr_FR", "ko_KR", Language::German},       {"", "", "", Language::Unspecified},
        {nullptr, nullptr, nullptr, Language::Unspecified},
    };
    for (auto& c : cases) {
        all.Set(c.lcAll);
        messages.Set(c.lcMessages);
        lang.Set(c.lang);
        EXPECT_EQ(LanguageFromEnvironment(), c.expected);
    }
}

TEST(Localization, StartsInSystemLanguageOrEnglish) {
    Vesk::Test::ScopedEnv all("LC_ALL"), messages("LC_MESSAGES"), lang("LANG");
    struct Case {
        const char* lang;
        Language expected;
    } cases[] = {{"ko_KR.UTF-8", Language::Korean}, {"C", Language::English}};
    // "C" names no language, so the component falls back to English.
    for (auto& c : cases) {
        lang.Set(c.lang);
        Engine::Scene scene;
        auto* l = scene.CreateGameObject("G")->AddComponent<LocalizationComponent>();
        EXPECT_EQ(l->GetLanguage(), c.expected) << c.lang;
    }
    {
        // Editor resource mode with an editor language set: that language wins.
        lang.Set("ko_KR");
        Engine::Scene scene;
        auto* base = scene.CreateGameObject("B")->AddComponent<BaseComponent>();
        auto* l = scene.CreateGameObject("G")->AddComponent<LocalizationComponent>();
        // Set after both components were added and without running a frame, so the language has to
        // be worked out when it is asked for, not when the component is added.
        base->EditorResourceMode = true;
        base->EditorLanguage = Language::ChineseTraditional;
        EXPECT_EQ(l->GetLanguage(), Language::ChineseTraditional);
        // An explicit choice beats even the editor language.
        l->SetLanguage(Language::English);
        EXPECT_EQ(l->GetLanguage(), Language::English);
    }
}

TEST_F(LocalizationFixture, ReadDataThroughResourceManager) {
    Vesk::Test::TempDir product;
    product.Write("Dictionaries/en.json", R"({"Title": "Hi {0}"})");
    auto* res = scene.CreateGameObject("Res")->AddComponent<ResourceComponent>();
    res->EditorResourceMode = true;
    res->EditorProductPath = product.path();
    std::vector<std::pair<bool, std::string>> results;
    // The Assets/BundleResources prefix is replaced by the product path, so this reads the
    // Dictionaries/en.json written above.
    loc->ReadData("Assets/BundleResources/Dictionaries/en.json",
                  [&](bool ok, const std::string& e) { results.emplace_back(ok, e); });
    loc->ReadData("Assets/BundleResources/Dictionaries/missing.json",
                  [&](bool ok, const std::string& e) { results.emplace_back(ok, e); });
    EXPECT_TRUE(results.empty()) << "loads finish in a later frame";
    player.Step(0.016f);
    // Both callbacks run in the same step and in the order of the requests, which the indexes
    // below depend on.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].first);
    EXPECT_FALSE(results[1].first);
    EXPECT_NE(results[1].second.find("missing.json"), std::string::npos);
    EXPECT_EQ(loc->GetString("Title", "you"), "Hi you");
}

// --- JSON utility and version -----------------------------------------------------------------

struct Info {
    std::string GameVersion;
    int InternalGameVersion = 0;
};
// Generates the JSON conversions. The member names serve as the keys, so renaming a member changes
// the format, and an absent key takes the value of a default Info.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Info, GameVersion, InternalGameVersion)

TEST(JsonUtility, RoundTripErrorsAndPluggableHelper) {
    using Utility::Json;
    // "Other" matches no member and is ignored.
    auto info = Json::ToObject<Info>(R"({"GameVersion": "1.2.3", "InternalGameVersion": 7, "Other": true})");
    EXPECT_EQ(info.GameVersion, "1.2.3");
    EXPECT_EQ(info.InternalGameVersion, 7);
    EXPECT_EQ(Json::ToObject<Info>(R"({"GameVersion": "x"})").InternalGameVersion, 0)
        << "missing members keep defaults";
    EXPECT_EQ(Json::ToJson(info), R"({"GameVersion":"1.2.3","InternalGameVersion":7})");
    // One text is broken JSON, the other is valid but has a string where a number belongs. Callers
    // get the same exception type for both.
    struct Bad {
        const char* text;
        const char* message;
    } bad[] = {{"{", "Can not convert to object"},
               {R"({"InternalGameVersion": "seven"})", "Can not convert to object"}};
    for (auto& b : bad) {
        try {
            Json::ToObject<Info>(b.text);
            // Reached only if no exception was thrown, which would otherwise pass unnoticed.
            ADD_FAILURE() << b.text;
        } catch (const Utility::JsonException& e) {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
        }
    }
    // The default helper can't build an object from a runtime type alone, so this overload throws.
    EXPECT_THROW(Json::ToObject(typeid(Info), "{}"), Utility::JsonException);

    struct Pretty : Utility::DefaultJsonHelper {
        std::string ToJson(const nlohmann::json& v) override { return v.dump(2); }
        std::any ToObjectOfType(const std::type_info&, std::string_view) override {
            throw std::logic_error("ToObject(Type objectType, string json)");
        }
    };
    // The helper is shared by the whole process, so it stays in force until it is replaced below.
    Json::SetJsonHelper(std::make_shared<Pretty>());
    EXPECT_NE(Json::ToJson(info).find('\n'), std::string::npos);
    try {
        // What a custom helper throws comes through with its own type and text, not wrapped in a
        // JsonException.
        Json::ToObject(typeid(Info), "{}");
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "ToObject(Type objectType, string json)");
    }
    // Null brings back the default helper; the compact output in the next line proves it.
    Json::SetJsonHelper(nullptr);
    EXPECT_EQ(Json::ToJson(nlohmann::json{{"a", 1}}), R"({"a":1})");
}

TEST(VersionService, Settable) {
    Version::SetGameVersion("2.0.1");
    Version::SetInternalGameVersion(55);
    EXPECT_EQ(Version::GameVersion(), "2.0.1");
    EXPECT_EQ(Version::InternalGameVersion(), 55);
    EXPECT_FALSE(Version::FrameworkVersion().empty());
}

}  // namespace

namespace {
// A load is still pending when the component that asked for it is destroyed, while the resource
// component lives on and finishes it.
TEST(Localization, ReadDataAfterTheServiceIsGone) {
    Engine::Time::Reset();
    Vesk::Test::TempDir product;
    product.Write("d.json", R"({"A": "a"})");
    Engine::Scene scene;
    Engine::Player player{scene};
    auto* res = scene.CreateGameObject("Res")->AddComponent<ResourceComponent>();
    res->EditorProductPath = product.path();
    auto locObject = scene.CreateGameObject("Loc");
    int calls = 0;
    locObject->AddComponent<LocalizationComponent>()->ReadData("d.json", [&](bool, const std::string&) { ++calls; });
    // Must come before the step: the load would report its result in that frame, and its callback
    // must then be dropped.
    locObject->DestroyNow();
    player.Step(0.016f);
    EXPECT_EQ(calls, 0) << "nothing runs on a destroyed service";
}
}  // namespace
