/*
 * Checks how dictionary XML is loaded for the chosen language, and how a debugger window changes
 * that language. The first half is a table: one parameterised test runs each entry against a new
 * manager and compares the result, the loaded strings and the logged warning. The second half
 * presses the window's buttons in simulated UI frames and follows the choice into the setting, the
 * localization component and the saved file.
 */
#include <gtest/gtest.h>
#include <map>

#include "BootFixture.h"
#include "boot/ChangeLanguageDebuggerWindow.h"
#include "boot/XmlLocalizationHelper.h"
#include "engine/Imgui.h"

using namespace Vesk;
using Framework::Language;

namespace {

// One XML input with everything that may come of it. A false result does not mean that nothing was
// loaded: strings read before the fault stay. In DuplicateKeyKeepsFirstAndFails, A keeps "first",
// and B, which follows the duplicate, is never added.
struct DictionaryCase {
    const char* name;
    const char* xml;
    Language language;
    bool result;
    std::map<std::string, std::string> strings;  // exactly what must be loaded
    const char* warning;                         // "" for none
};

// A current-language dictionary with elements nested past the input limit after its strings.
const std::string kDeepXml = [] {
    std::string s = R"(<Dictionaries><Dictionary Language="English"><String Key="A" Value="a"/>)";
    // 300 levels exceed the 256 named in the expected warning, and the tags are properly closed,
    // so depth is the only fault. The case expects no strings although A comes before the nesting,
    // so the input has to be refused before anything is added.
    for (int i = 0; i < 300; ++i) s += "<x>";
    for (int i = 0; i < 300; ++i) s += "</x>";
    return s + "</Dictionary></Dictionaries>";
}();

// Faults under another language do not count: the Korean string without a key is passed over.
// Having no dictionary for the language is a success that loads nothing, while a Dictionary
// element without its Language attribute is a failure. One entry points into kDeepXml, which
// therefore has to be defined above: objects in one source file are initialised in the order of
// their definition.
const DictionaryCase kCases[] = {
    {"OnlyCurrentLanguage",
     R"(<Dictionaries>
          <Dictionary Language="English"><String Key="A" Value="Hello {0}"/><String Key="B" Value="Bye"/></Dictionary>
          <Dictionary Language="ChineseSimplified"><String Key="A" Value="你好 {0}"/><String Key="C" Value="再见"/></Dictionary>
        </Dictionaries>)",
     Language::English,
     true,
     {{"A", "Hello {0}"}, {"B", "Bye"}},
     ""},
    {"OtherLanguageChosen",
     R"(<Dictionaries>
          <Dictionary Language="English"><String Key="A" Value="Hello"/></Dictionary>
          <Dictionary Language="ChineseSimplified"><String Key="A" Value="你好"/></Dictionary>
        </Dictionaries>)",
     Language::ChineseSimplified,
     true,
     {{"A", "你好"}},
     ""},
    {"DuplicateKeyKeepsFirstAndFails",
     R"(<Dictionaries><Dictionary Language="English">
          <String Key="A" Value="first"/><String Key="A" Value="second"/><String Key="B" Value="never"/>
        </Dictionary></Dictionaries>)",
     Language::English,
     false,
     {{"A", "first"}},
     "Can not add raw string with key 'A' which may be invalid or duplicate."},
    {"MissingKeyInOtherLanguageIsSkipped",
     R"(<Dictionaries>
          <Dictionary Language="Korean"><String Value="no key"/></Dictionary>
          <Dictionary Language="English"><String Key="A" Value="a"/></Dictionary>
        </Dictionaries>)",
     Language::English,
     true,
     {{"A", "a"}},
     ""},
    {"NoDictionaryForLanguage",
     R"(<Dictionaries><Dictionary Language="Korean"><String Key="A" Value="a"/></Dictionary></Dictionaries>)",
     Language::English,
     true,
     {},
     ""},
    {"OtherElementsSkipped",
     R"(<Dictionaries><Comment/><Dictionary Language="English"><Note/><String Key="A" Value="a"/></Dictionary></Dictionaries>)",
     Language::English,
     true,
     {{"A", "a"}},
     ""},
    {"NoDictionariesElement",
     R"(<Strings><String Key="A" Value="a"/></Strings>)",
     Language::English,
     false,
     {},
     "Can not parse dictionary data with exception '"},
    {"NotXml", "this is { not xml", Language::English, false, {}, "Can not parse dictionary data with exception '"},
    {"DictionaryWithoutLanguage",
     R"(<Dictionaries><Dictionary><String Key="A" Value="a"/></Dictionary></Dictionaries>)",
     Language::English,
     false,
     {},
     "'Language' attribute"},
    {"StringWithoutValue",
     R"(<Dictionaries><Dictionary Language="English"><String Key="A" Value="a"/><String Key="B"/></Dictionary></Dictionaries>)",
     Language::English,
     false,
     {{"A", "a"}},
     "'Value' attribute"},
    {"ElementsNestedTooDeep", kDeepXml.c_str(), Language::English, false, {}, "elements nest deeper than 256 levels"},
    {"EmptyKeyRefused",
     R"(<Dictionaries><Dictionary Language="English"><String Key="" Value="a"/></Dictionary></Dictionaries>)",
     Language::English,
     false,
     {},
     "Can not add raw string with key ''"},
};

// Only ties the case type to the suite. The manager, helper and log capture are made in the test
// body, so no case sees the strings or warnings of another.
class XmlDictionary : public ::testing::TestWithParam<DictionaryCase> {};

TEST_P(XmlDictionary, LoadsOnlyTheCurrentLanguage) {
    const auto& c = GetParam();
    Framework::ScopedLogCapture log;
    Framework::LocalizationComponent manager;
    manager.SetLanguage(c.language);
    XmlLocalizationHelper helper;
    EXPECT_EQ(helper.ParseData(manager, std::string_view(c.xml), {}), c.result);
    // Looking up the expected keys would not notice extra ones. The count catches strings from
    // another language or from behind a fault.
    EXPECT_EQ(manager.DictionaryCount(), c.strings.size());
    for (auto& [k, v] : c.strings) EXPECT_EQ(manager.GetRawString(k), v) << k;
    // The warning is matched by a part of its text, so the table can leave out the XML parser's
    // own wording, as the entries ending in an open quote do.
    if (*c.warning)
        EXPECT_TRUE(log->Contains(Framework::LogLevel::Warning, c.warning))
            << ::testing::PrintToString(log->Messages());
    else
        EXPECT_TRUE(log->Messages(Framework::LogLevel::Warning).empty()) << ::testing::PrintToString(log->Messages());
}

// The case name becomes part of the test name, so it must be unique and consist of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, XmlDictionary, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// EF BB BF is the UTF-8 byte order mark, which must be skipped and not taken for text in front of
// the root element. The test also goes through the overload for raw bytes, where the table uses
// the one for text.
TEST(XmlDictionary, BytesWithByteOrderMarkParse) {
    Framework::LocalizationComponent manager;
    manager.SetLanguage(Language::English);
    // The < after \xBF ends the escape. A hex digit in that place would be read as part of it.
    std::string text =
        "\xEF\xBB\xBF<Dictionaries><Dictionary Language=\"English\"><String Key=\"A\" "
        "Value=\"a\"/></Dictionary></Dictionaries>";
    XmlLocalizationHelper helper;
    EXPECT_TRUE(helper.ParseData(
        manager, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), {}));
    EXPECT_EQ(manager.GetRawString("A"), "a");
}

using LanguageWindow = Test::BootFixture;

TEST_F(LanguageWindow, ButtonsSwitchAndSaveTheLanguage) {
    ChangeLanguageDebuggerWindow window;
    const std::pair<const char*, const char*> presses[] = {{"English", "English"},
                                                           {"Chinese Simplified", "ChineseSimplified"},
                                                           {"Chinese Traditional", "ChineseTraditional"}};
    // The fixture starts in English, so the first press picks the language already in use. It must
    // still be stored and ask for a restart.
    for (auto& [button, stored] : presses) {
        // The press is registered before the frame begins, so that the button drawn in that frame
        // reports it.
        Engine::Imgui::Press(button);
        Engine::Imgui::BeginFrame();
        window.OnDraw();
        Engine::Imgui::EndFrame();
        EXPECT_TRUE(Engine::Imgui::LastFrameBalanced());
        EXPECT_EQ(settings().GetString("Vesk.Setting.Language"), stored);
        EXPECT_EQ(Framework::ToString(localization().GetLanguage()), stored);
        EXPECT_TRUE(window.m_NeedRestart);
        // The request for a restart lasts from the drawing to the next update, which clears it.
        // Without that, the next pass could not tell a new request from the old one.
        window.OnUpdate(0, 0);
        EXPECT_FALSE(window.m_NeedRestart);
    }
    // Saved to the file, not just the store in memory.
    EXPECT_NE(Vesk::Test::ReadFile(settings().File()).find("ChineseTraditional"), std::string::npos);
    // The row: three 30-unit buttons in this order inside a box.
    EXPECT_EQ(Engine::Imgui::LastFrameButtons(),
              (std::vector<std::string>{"Chinese Simplified", "Chinese Traditional", "English"}));
    for (auto& w : Engine::Imgui::LastFrame())
        if (w.kind == Engine::ImguiWidget::Kind::Button) {
            EXPECT_EQ(w.height, 30);
        }
    EXPECT_EQ(Engine::Imgui::LastFrameLabels(), (std::vector<std::string>{"<b>Change Language</b>"}));
    bool boxed = false;
    for (auto& w : Engine::Imgui::LastFrame())
        boxed = boxed || (w.kind == Engine::ImguiWidget::Kind::BeginArea && w.style == "box");
    EXPECT_TRUE(boxed);
}

}  // namespace
