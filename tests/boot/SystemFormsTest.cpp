/*
 * Checks the built-in forms for fading, loading and dialogs, together with build information, the
 * default dictionary and the host's JSON helper. The forms are made from templates held by data(),
 * and later openings reuse the same form, so the tests compare pointers and look for state left
 * over from the previous use. Fades are moved by hand with Advance, and dialogs are closed through
 * Click or the template's real button. The parsing tests put text into data(), run its init
 * function and read the log and the result.
 */
#include <gtest/gtest.h>

#include "BootFixture.h"
#include "boot/BuildInfo.h"
#include "boot/DialogForm.h"
#include "boot/HostJsonHelper.h"
#include "boot/UIFadeForm.h"
#include "boot/UlixExtension.h"
#include "engine/GameObject.h"
#include "engine/RectTransform.h"
#include "framework/UIComponent.h"

using namespace Vesk;
using Engine::Color;

namespace {

using SystemForms = Test::BootFixture;

// Compares each channel with a small tolerance; where names the moment or the field in the failure
// message.
void ExpectColor(Color actual, Color expected, const std::string& where) {
    EXPECT_NEAR(actual.r, expected.r, 1e-5) << where;
    EXPECT_NEAR(actual.g, expected.g, 1e-5) << where;
    EXPECT_NEAR(actual.b, expected.b, 1e-5) << where;
    EXPECT_NEAR(actual.a, expected.a, 1e-5) << where;
}

TEST_F(SystemForms, FadeInOutReachesBlackThenRunsToClearAndDeactivates) {
    EXPECT_FALSE(data().IsFading());
    // Goes from the template's colour to black in 0.5 s, then from black to clear in 1.0 s, 1.5 s
    // in all.
    UIFadeForm* fade = data().FadeInOut(0.5f, Color::Black(), 1.0f, Color::Clear());
    ASSERT_NE(fade, nullptr);
    ASSERT_TRUE(fade->mBG);
    const Color start = fade->mBG->color;  // the template's colour: clear
    EXPECT_TRUE(fade->gameObject()->activeSelf());
    EXPECT_TRUE(data().IsFading());
    // Steps of 0.125 s are exact in binary, so the weights below are exact too.
    struct Step {
        float after;  // seconds since the fade started
        Color color;
        int mode;
        bool active;
    };
    // At 0.25 s half of the 0.5 s fade-in is done, so the weight is 0.5. At 0.5 s the colour is
    // black and the mode is already -1, because the frame that ends the fade-in also switches
    // over. At 1.0 s half of the one-second fade-out is done, so alpha has dropped from 1 to 0.5.
    const Step steps[] = {
        {0.25f, Color::Lerp(Color::Black(), start, 0.5f), 1, true},
        {0.5f, Color::Black(), -1, true},
        {1.0f, Color{0, 0, 0, 0.5f}, -1, true},
        {1.5f, Color::Clear(), 0, false},
    };
    float t = 0;
    for (auto& s : steps) {
        // t runs on from row to row, so the rows must be in rising order. They take 2, 2, 4 and 4
        // steps, and t meets each after value exactly.
        while (t < s.after) {
            fade->Advance(0.125f);
            t += 0.125f;
        }
        ExpectColor(fade->mBG->color, s.color, "at " + std::to_string(s.after));
        EXPECT_EQ(fade->Mode(), s.mode) << s.after;
        EXPECT_EQ(fade->gameObject()->activeSelf(), s.active) << s.after;
    }
    EXPECT_FALSE(data().IsFading());
    // -1 in the time fields marks a form with no fade running.
    EXPECT_EQ(fade->CurTime(), -1.0f);
    EXPECT_EQ(fade->FadeInTime(), -1.0f);
    EXPECT_EQ(fade->FadeOutTime(), -1.0f);
    // The same form is reused and reactivated.
    EXPECT_EQ(data().FadeOut(1.0f, Color::Black()), fade);
    EXPECT_TRUE(fade->gameObject()->activeSelf());
}

TEST_F(SystemForms, FadeInOfZeroSecondsEndsOnTheFirstFrame) {
    // With a length of zero IsFading() is false from the start, yet the mode is still 1: the
    // target colour is set by the first Advance, which then ends the fade.
    UIFadeForm* fade = data().FadeIn(0.0f, Color{1, 0, 0, 1});
    ASSERT_NE(fade, nullptr);
    EXPECT_FALSE(fade->IsFading());
    EXPECT_EQ(fade->Mode(), 1);
    fade->Advance(0.016f);
    ExpectColor(fade->mBG->color, Color{1, 0, 0, 1}, "after one frame");
    EXPECT_EQ(fade->Mode(), 0);
    EXPECT_TRUE(fade->gameObject()->activeSelf());  // a fade-in leaves the form shown
    // FadeIn gives the canvas the UI camera.
    auto* canvas = fade->gameObject()->GetComponent<Engine::Canvas>();
    EXPECT_EQ(canvas->worldCamera.get(), data().UICamera.get());
    EXPECT_EQ(canvas->renderMode, Engine::RenderMode::ScreenSpaceCamera);
}

TEST_F(SystemForms, SetCurColorTakesRedBlueGreenAlpha) {
    UIFadeForm* fade = data().FadeOut(1.0f, Color::Clear());
    // The second argument is blue and the third is green, so (1, 0, 0.5, 1) becomes r 1, g 0.5, b
    // 0, a 1.
    fade->SetCurColor(1, 0, 0.5f, 1);
    ExpectColor(fade->CurColor, Color{1, 0.5f, 0, 1}, "CurColor");
    ExpectColor(fade->mBG->color, Color{1, 0.5f, 0, 1}, "image");
}

// Without templates the open calls return null or do nothing, the close calls accept that there is
// no form, and no warning is logged.
TEST_F(SystemForms, MissingTemplatesMakeOpenAndFadeDoNothing) {
    data().mFadeFormAsset = nullptr;
    data().mLoadingFormAsset = nullptr;
    data().mDialogFormAsset = nullptr;
    EXPECT_EQ(data().FadeIn(1, Color::Black()), nullptr);
    EXPECT_EQ(data().OpenLoadingUI(), nullptr);
    data().OpenDialog(std::make_shared<DialogParams>());
    data().CloseLoadingUI();
    data().CloseDialog();
    EXPECT_FALSE(data().IsFading());
    EXPECT_TRUE(log->Messages(Framework::LogLevel::Warning).empty());
}

TEST_F(SystemForms, LoadingScreenIsPlacedOnceAndResetOnClose) {
    LoadingForm* loading = UlixExtension::OpenLoadingUI(nullptr);
    ASSERT_NE(loading, nullptr);
    auto* root = loading->gameObject();
    EXPECT_EQ(root->parent(), Game::UI()->gameObject());
    auto* rect = root->GetComponent<Engine::RectTransform>();
    // Anchors from (0, 0) to (1, 1) stretch the form over the whole parent.
    EXPECT_EQ(rect->anchorMin, (Engine::Vector2{0, 0}));
    EXPECT_EQ(rect->anchorMax, (Engine::Vector2{1, 1}));
    EXPECT_EQ(rect->pivot, (Engine::Vector2{0, 0}));
    auto* canvas = root->GetComponent<Engine::Canvas>();
    EXPECT_EQ(canvas->renderMode, Engine::RenderMode::ScreenSpaceCamera);
    EXPECT_EQ(canvas->planeDistance, 0.0f);
    loading->SetProgress(0.75f, "Loading 3/4");
    EXPECT_EQ(loading->Progress(), 0.75f);
    EXPECT_EQ(loading->Description(), "Loading 3/4");
    UlixExtension::CloseLoadingUI();
    // Closing only hides the object, so root and loading stay valid and the next opening returns
    // the same form.
    EXPECT_FALSE(root->activeSelf());
    EXPECT_EQ(loading->Progress(), 0.0f);
    EXPECT_EQ(loading->Description(), "");
    EXPECT_EQ(data().OpenLoadingUI(), loading);
    EXPECT_TRUE(root->activeSelf());
}

// Supplies the dictionary texts that a button shows when its own text in the params is empty.
struct DialogFixture : Test::BootFixture {
    void SetUp() override {
        BootFixture::SetUp();
        localization().AddRawString("ConfirmButton", "OK");
        localization().AddRawString("CancelButton", "Back");
        localization().AddRawString("Dialog.OtherButton", "More");
    }
    // The pointer is borrowed from data(). It stays the same form when another dialog is opened,
    // so its contents may change under the caller.
    DialogForm* Open(std::shared_ptr<DialogParams> p) {
        UlixExtension::OpenNativeDialog(nullptr, std::move(p));
        return data().mDialogUI.get();
    }
    // Keeps the order in which the form lists its visible buttons, since the tests compare whole
    // lists.
    static std::vector<std::string> Labels(const DialogForm& f) {
        std::vector<std::string> out;
        for (auto& [choice, label] : f.VisibleButtons()) out.push_back(label);
        return out;
    }
};

TEST_F(DialogFixture, LabelsComeFromParamsOrTheDictionary) {
    struct Case {
        int mode;
        const char* confirm;
        const char* cancel;
        const char* other;
        std::vector<std::string> labels;
    };
    // The mode is the number of buttons: confirm, then cancel, then other. Each empty text is
    // replaced on its own, so mode 2 with only "Retry" given shows "Retry" and "Back".
    const Case cases[] = {
        {1, "", "", "", {"OK"}},
        {2, "", "", "", {"OK", "Back"}},
        {2, "Retry", "", "", {"Retry", "Back"}},
        {3, "Yes", "No", "", {"Yes", "No", "More"}},
    };
    for (auto& c : cases) {
        auto p = std::make_shared<DialogParams>();
        p->Mode = c.mode;
        p->Title = "Network";
        p->Message = "Lost connection";
        p->ConfirmText = c.confirm;
        p->CancelText = c.cancel;
        p->OtherText = c.other;
        DialogForm* form = Open(p);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->DialogMode(), c.mode);
        EXPECT_EQ(form->Title(), "Network");
        EXPECT_EQ(form->Message(), "Lost connection");
        EXPECT_EQ(Labels(*form), c.labels) << "mode " << c.mode;
        EXPECT_TRUE(form->IsOpen());
        // Closes the dialog, so that each case opens the form from the closed state.
        form->Click(DialogForm::Choice::Confirm);
        EXPECT_FALSE(form->IsOpen());
    }
}

TEST_F(DialogFixture, PauseHoldsUntilAnyButtonAndCallbacksGetTheUserData) {
    for (auto choice : {DialogForm::Choice::Confirm, DialogForm::Choice::Cancel, DialogForm::Choice::Other}) {
        std::vector<std::string> calls;
        auto p = std::make_shared<DialogParams>();
        p->Mode = 3;
        p->PauseGame = true;
        p->UserData = "retry-42";
        // Builds a callback that notes its name and the user data. It holds calls by reference,
        // which works because the click happens in the same pass of the loop. The cast throws
        // unless the any holds a std::string.
        auto record = [&calls](const char* which) {
            return [&calls, which](const std::any& u) {
                calls.push_back(std::string(which) + ":" + std::any_cast<std::string>(u));
            };
        };
        p->OnClickConfirm = record("confirm");
        p->OnClickCancel = record("cancel");
        p->OnClickOther = record("other");
        DialogForm* form = Open(p);
        EXPECT_TRUE(Game::Base()->IsGamePaused());
        EXPECT_TRUE(form->PauseGame());
        // The real button in the template, as a tap would press it.
        const char* row[] = {"Confirm", "Cancel", "Other"};
        // The enum value is used as an index, so this array and names below must keep the order
        // Confirm, Cancel, Other.
        auto* button = form->gameObject()->Find(std::string("Panel/Modes/Mode3/") + row[static_cast<int>(choice)]);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->GetComponent<Engine::Button>()->Click());
        ASSERT_EQ(calls.size(), 1u);
        const char* names[] = {"confirm", "cancel", "other"};
        EXPECT_EQ(calls[0], std::string(names[static_cast<int>(choice)]) + ":retry-42");
        // Closing ends the pause and puts the form back to its defaults (mode 1, empty title, no
        // params, no user data), so nothing leaks into the next dialog.
        EXPECT_FALSE(Game::Base()->IsGamePaused());
        EXPECT_FALSE(form->PauseGame());
        EXPECT_FALSE(form->UserData().has_value());
        EXPECT_EQ(form->DialogMode(), 1);
        EXPECT_EQ(form->Title(), "");
        EXPECT_EQ(form->mDialogParams, nullptr);
        EXPECT_FALSE(form->gameObject()->activeSelf());
    }
}

TEST_F(DialogFixture, ADialogOpenedByACallbackStaysOpen) {
    auto second = std::make_shared<DialogParams>();
    second->Title = "Second";
    auto first = std::make_shared<DialogParams>();
    first->Title = "First";
    first->PauseGame = true;
    // Opens the second dialog on the same form while the click on the first is still being
    // handled. The first must therefore be closed before its callback runs; closing afterwards
    // would wipe out "Second".
    first->OnClickConfirm = [second](const std::any&) { UlixExtension::OpenNativeDialog(nullptr, second); };
    DialogForm* form = Open(first);
    form->Click(DialogForm::Choice::Confirm);
    EXPECT_TRUE(form->IsOpen());
    EXPECT_EQ(form->Title(), "Second");
    // The first dialog's pause ended with it; the second did not ask for one.
    EXPECT_FALSE(Game::Base()->IsGamePaused());
}

TEST_F(DialogFixture, InvalidParams) {
    Open(nullptr);
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Warning, "DialogParams is invalid."));
    // The form exists even though the null params were refused, so OnOpen can be called on it
    // directly.
    DialogForm* form = data().mDialogUI.get();
    ASSERT_NE(form, nullptr);
    // An argument of the wrong type is not turned into a log line; the cast's exception reaches
    // the caller.
    EXPECT_THROW(form->OnOpen(std::any(std::string("not params"))), std::bad_any_cast);
}

TEST_F(SystemForms, BuildInformation) {
    // text without a value means that there is no asset at all, and an empty line means that no
    // message is looked for.
    struct Case {
        std::optional<std::string> text;
        const char* line;
        Framework::LogLevel level;
        bool parsed;
    };
    // Numbers must be whole and fit their field: 4294967297 is 2^32 + 1, which would turn into 1
    // if it were cut to 32 bits. The row with 300 nested arrays is refused with a message that
    // names the asset. The valid row has to stay last, because its values are read after the loop.
    const Case cases[] = {
        {std::nullopt, "Build info can not be found or empty.", Framework::LogLevel::Info, false},
        {"", "Build info can not be found or empty.", Framework::LogLevel::Info, false},
        {"{not json", "Parse build info failure.", Framework::LogLevel::Warning, false},
        {R"({"GameVersion": 3})", "Parse build info failure.", Framework::LogLevel::Warning, false},
        {R"({"InternalGameVersion": 4294967297})", "Parse build info failure.", Framework::LogLevel::Warning, false},
        {R"({"InternalGameVersion": 1.5})", "Parse build info failure.", Framework::LogLevel::Warning, false},
        {R"({"GameVersion": )" + std::string(300, '[') + std::string(300, ']') + "}",
         "Build info 'Product/BuildInfo.json': ", Framework::LogLevel::Warning, false},
        {R"({"GameVersion":"1.2.3","InternalGameVersion":7,"CheckVersionUrl":"http://v","GameResourceName":"res"})", "",
         Framework::LogLevel::Info, true},
    };
    data().mDataTextAssetName = "Product/BuildInfo.json";
    for (auto& c : cases) {
        log->Clear();
        data().mDataTextAsset = c.text;
        data().InitGameData();
        if (*c.line) {
            EXPECT_TRUE(log->Contains(c.level, c.line)) << c.text.value_or("<none>");
        }
        // A refused text leaves no build info behind, so callers must expect null.
        ASSERT_EQ(data().GetBuildInfo() != nullptr, c.parsed) << c.text.value_or("<none>");
    }
    const BuildInfo* b = data().GetBuildInfo();
    EXPECT_EQ(b->GameVersion, "1.2.3");
    EXPECT_EQ(b->InternalGameVersion, 7);
    EXPECT_EQ(b->CheckVersionUrl, "http://v");
    EXPECT_EQ(b->GameResourceName, "res");
}

TEST_F(SystemForms, RefusedDefaultDictionaryIsNamed) {
    // 300 elements inside the root go past the limit of 256 levels. The log then gives the reason,
    // the name of the refused dictionary and the general failure line.
    std::string deep = "<Dictionaries>";
    for (int i = 0; i < 300; ++i) deep += "<a>";
    for (int i = 0; i < 300; ++i) deep += "</a>";
    data().mDefaultDictionaryTextAsset = deep + "</Dictionaries>";
    data().mDefaultDictionaryTextAssetName = "Product/Dictionary.xml";
    data().InitDefaultDictionary();
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Warning, "elements nest deeper than 256 levels"));
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Warning, "Default dictionary 'Product/Dictionary.xml' is refused."));
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Warning, "Parse default dictionary failure."));
}

TEST_F(SystemForms, TestResourceNameIsStoredOnceAndDeletedOnce) {
    BuildInfo b;
    b.GameResourceName = "game";
    EXPECT_EQ(b.GetTestReourceName(), "");
    // The result tells whether anything changed: true when the name is first stored, false when it
    // is already there, and the same again for deleting. The stored name is GameResourceName plus
    // "_test".
    EXPECT_TRUE(b.SetTestResourceName(true));
    EXPECT_EQ(b.GetTestReourceName(), "game_test");
    EXPECT_FALSE(b.SetTestResourceName(true));
    // Saved to the preference file.
    EXPECT_NE(Vesk::Test::ReadFile(Engine::PlayerPrefs::Store().File()).find("game_test"), std::string::npos);
    EXPECT_TRUE(b.SetTestResourceName(false));
    EXPECT_FALSE(b.SetTestResourceName(false));
    EXPECT_EQ(b.GetTestReourceName(), "");
}

TEST(HostJsonHelper, TypedConversionAtRunTimeIsNotSupported) {
    HostJsonHelper helper;
    try {
        helper.ToObjectOfType(typeid(BuildInfo), "{}");
        // Reached only when nothing was thrown. An exception of another type is not caught here
        // and fails the test as well.
        FAIL();
    } catch (const NotSupportedError& e) {
        EXPECT_STREQ(e.what(), "ToObject(Type objectType, string json)");
    }
    EXPECT_EQ(helper.ToJson(nlohmann::json{{"a", 1}}), R"({"a":1})");
}

}  // namespace
