/*
 * Checks the load helpers, fades, event records and atlas loader that Lua scripts use, and the
 * asset decoding beneath them. The load tests share one path: asset files are written under
 * Product, SubscribeAll registers Lua handlers, a call starts the load, Frames lets it finish, and
 * Calls() is compared with the recorded lines. Handlers have to be registered before the frames
 * run, because the events arrive there and not during the call. The tests declared with plain TEST
 * need no fixture and check name splitting, PNG headers and atlas JSON directly.
 */
#include "UIFixture.h"
#include "lua/SpriteAtlasLoader.h"
#include "lua/UIEvents.h"
#include "lua/UIExtension.h"

namespace Vesk::Test {
namespace {

using HelpersTest = UIFixture;

// Builds only the start of a PNG: signature, IHDR length and type, width, height and five format
// bytes, 29 bytes in all. There is no checksum and no pixel data, so tests using it rely on the
// texture loader reading its size from the header alone.
std::string Png(uint32_t w, uint32_t h) {
    std::string s("\x89PNG\r\n\x1a\n", 8);
    // The explicit length is needed because the literal starts with a zero byte; built from a
    // plain C string it would be empty.
    s += std::string("\0\0\0\x0d", 4) + "IHDR";
    // PNG stores integers with the high byte first, so 300 becomes 00 00 01 2C.
    for (uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xff));
    // Eight bits per channel and colour type 6 (RGBA), followed by zero for compression, filter
    // and interlace.
    s += std::string("\x08\x06\0\0\0", 5);
    return s;
}

// Lua handlers of the four load events that Record one line per event.
void SubscribeAll(UIFixture& f) {
    // Fields are joined with '|' in a fixed order, and the expected strings below depend on it.
    // Those that may be nil go through tostring, because table.concat raises an error on nil. The
    // %g format prints 32 and 0.5 without trailing zeros. The atlas is reduced to whether one is
    // present.
    f.Run(R"(
        local A = Vesk.LuaCallStatic
        A.AddEvent(Vesk.LoadSpriteSuccessEventArgs.EventId, function(sender, e)
            Record(table.concat({'sprite ok', tostring(sender), e.SpriteName, tostring(e.AtlasName),
                string.format('%g,%g,%g,%g,%g,%g', e.Sprite.rectX, e.Sprite.rectY, e.Sprite.rectWidth,
                    e.Sprite.rectHeight, e.Sprite.pivotX, e.Sprite.pivotY),
                tostring(e.SpriteAtlas ~= nil), tostring(e.UserData)}, '|'))
        end)
        A.AddEvent(Vesk.LoadSpriteFailureEventArgs.EventId, function(sender, e)
            Record(table.concat({'sprite failed', tostring(sender), e.SpriteName, tostring(e.AtlasName), tostring(e.Status),
                e.Message, tostring(e.UserData)}, '|'))
        end)
        A.AddEvent(Vesk.LoadAssetSuccessEventArgs.EventId, function(sender, e)
            Record(table.concat({'asset ok', tostring(sender), e.AssetName, e.Asset.TypeName, tostring(e.UserData)}, '|'))
        end)
        A.AddEvent(Vesk.LoadAssetFailureEventArgs.EventId, function(sender, e)
            Record(table.concat({'asset failed', tostring(sender), e.AssetName, tostring(e.Status), e.Message,
                tostring(e.UserData)}, '|'))
        end)
    )");
}

// Follows one fade from alpha 1 to 0, sampling it once per frame, to pin down its first step, its
// length and its exact end value.
TEST_F(HelpersTest, FadeToAlphaEndsExactlyAtTheTarget) {
    auto go = scene.CreateGameObject("Fader");
    auto* group = go->AddComponent<Engine::CanvasGroup>();
    Frames(1);  // started, so its routines advance
    std::vector<float> seen;
    // -1 means not completed yet, and it also keeps the sampling loop below running.
    int completedAt = -1;
    float alphaAtCompletion = -1;
    // Captured by reference, so the callback stores the number of the frame in which it ran.
    int frame = 0;
    group->StartRoutine(UIExtension::FadeToAlpha(group, 0.0f, 0.3f, [&] {
        completedAt = frame;
        alphaAtCompletion = group->alpha;
    }));
    // StartRoutine has already run the first step here, so this sample is below the starting
    // alpha.
    seen.push_back(group->alpha);
    // The limit of 40 frames ends the loop even if the fade never completes; alphaAtCompletion
    // then stays at -1 and the check below fails.
    for (frame = 1; frame <= 40 && completedAt < 0; ++frame) {
        Frames(1);
        seen.push_back(group->alpha);
    }
    // Compared exactly: the target itself has to be assigned before the callback runs, not a sum
    // of steps that comes close to it.
    EXPECT_EQ(alphaAtCompletion, 0.0f);
    // 0.3 s at 60 frames per second: 18 steps of the fade plus the one that completes it.
    EXPECT_GE(completedAt, 18);
    EXPECT_LE(completedAt, 19);
    // Alpha may stay equal between frames but must not rise, which rules out a step past the
    // target that is then corrected.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i], seen[i - 1]);
    // One frame is 1/60 s of a 0.3 s fade, so each step covers 1/18 of the way and the first
    // sample is about 0.944.
    EXPECT_NEAR(seen[0], 1.0f - 1.0f / 18.0f, 1e-4);  // the first step runs when the fade starts
    // A finished routine has to leave its component's list.
    EXPECT_EQ(group->RoutineCount(), 0u);
}

TEST_F(HelpersTest, FadesStandStillAtTimeScaleZeroAndZeroDurationIsImmediate) {
    auto go = scene.CreateGameObject("Fader");
    auto* group = go->AddComponent<Engine::CanvasGroup>();
    auto* slider = go->AddComponent<Engine::Slider>();
    Frames(1);
    bool done = false;
    group->StartRoutine(UIExtension::FadeToAlpha(group, 0.5f, 0.0f, [&] { done = true; }));
    // No frame has passed since StartRoutine, so a zero duration has to set the value and call
    // back inside that call, without dividing by the duration.
    EXPECT_TRUE(done);
    EXPECT_EQ(group->alpha, 0.5f);

    Engine::Time::timeScale = 0.0f;
    Frames(1);  // the first step runs at once with the last frame's delta: make that one 0 too
    slider->StartRoutine(UIExtension::SmoothValue(slider, 1.0f, 0.5f));
    // Sixty frames are a full second of real time, twice the duration, so a routine that used
    // unscaled time would have moved the slider.
    Frames(60);
    EXPECT_EQ(slider->value(), 0.0f);
    Engine::Time::timeScale = 1.0f;
    // Forty frames give about 0.67 s, enough for the 0.5 s that had not progressed at all while
    // time stood still.
    Frames(40);
    EXPECT_EQ(slider->value(), 1.0f);
    EXPECT_EQ(slider->RoutineCount(), 0u);
}

// The part before the last '/' picks the atlas file and the rest, without its extension, picks the
// sprite. Each case runs the helper from Lua and compares the complete event line.
TEST_F(HelpersTest, LoadSpriteFromAtlasSplitsTheNameAndReportsFailures) {
    // The pivot here is given explicitly; the atlases below leave it out, and their expected lines
    // show the default of 0.5,0.5.
    Product("UI/Common.spriteatlas", R"({"texture": {"width": 256, "height": 256},
        "sprites": {"icon_gold": {"rect": [0, 0, 32, 32], "pivot": [0.5, 0]}}})");
    Product("UI/A/B.spriteatlas", R"({"sprites": {"c": {"rect": [1, 2, 3, 4]}}})");
    // The dot in the atlas name must not be taken for the start of an extension.
    Product("UI/ui.old.spriteatlas", R"({"sprites": {"icon": {"rect": [5, 6, 7, 8]}}})");
    // This file exists but can't be parsed, which gives status 5, while a missing atlas or sprite
    // gives status 1.
    Product("UI/Broken.spriteatlas", "{not json");
    SubscribeAll(*this);
    struct Case {
        const char* name;
        std::string want;  // the recorded event
    } cases[] = {
        {"Common/icon_gold.png", "sprite ok|img|icon_gold|Common.spriteatlas|0,0,32,32,0.5,0|true|nil"},
        {"A/B/c", "sprite ok|img|c|A/B.spriteatlas|1,2,3,4,0.5,0.5|true|nil"},
        {"ui.old/icon", "sprite ok|img|icon|ui.old.spriteatlas|5,6,7,8,0.5,0.5|true|nil"},
        {"Common/missing.png",
         "sprite failed|img|missing|Common.spriteatlas|1|load sprite altas:Common/missing.png, failed. sprite:missing "
         "is "
         "not in altas:Common.spriteatlas|nil"},
        {"Nowhere/x.png",
         "sprite failed|img|x|Nowhere.spriteatlas|1|Can not find asset "
         "'Assets/BundleResources/UI/Nowhere.spriteatlas' at 'Product/UI/Nowhere.spriteatlas'.|nil"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing before each case keeps the events of the previous one out of the comparison.
        ClearCalls();
        Run(std::string("Vesk.UIExtension.LoadSpriteFromAtlas('") + c.name + "', 'img', 0)");
        EXPECT_TRUE(Calls().empty());  // never within the call
        Frames(2);
        EXPECT_EQ(Calls(), std::vector<std::string>{c.want});
    }
    ClearCalls();
    Run("Vesk.UIExtension.LoadSpriteFromAtlas('Broken/x', 'img', 0)");
    Frames(2);
    ASSERT_EQ(Calls().size(), 1u);
    // rfind with position 0 only matches at the start, so this is a prefix test. The rest of the
    // message is left open because its wording depends on the parser.
    EXPECT_EQ(Calls()[0].rfind("sprite failed|img|x|Broken.spriteatlas|5|", 0), 0u) << Calls()[0];

    // A name without "/" is an argument error raised to the caller.
    try {
        Run("Vesk.UIExtension.LoadSpriteFromAtlas('noslash.png', 'img', 0)");
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("'noslash.png' has no '/'"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("test:1:"), std::string::npos) << e.what();
    }
}

// A sprite is passed on as it is, a texture is wrapped in a sprite covering all of it, and any
// other asset type is reported as a failure naming that type. No atlas is involved, so the atlas
// name is nil and the atlas flag in the success lines is false.
TEST_F(HelpersTest, LoadSpriteAcceptsSpritesAndTextures) {
    // The 64 by 32 texture should give the rect 0,0,64,32 with a centred pivot.
    tmp.Write("Product/UI/hero.png", Png(64, 32));
    Product("UI/coin.sprite", R"({"texture": {"width": 128, "height": 128}, "rect": [16, 16, 32, 32]})");
    Product("UI/notes.txt", "hello");
    // Its 33 bytes are more than the 29 that Png() produces, so the content is refused for its
    // signature and not for being too short.
    tmp.Write("Product/UI/bad.png", "not a png at all, but long enough");
    SubscribeAll(*this);
    struct Case {
        const char* name;
        std::string want;
    } cases[] = {
        {"hero.png", "sprite ok|img|hero.png|nil|0,0,64,32,0.5,0.5|false|nil"},
        {"coin.sprite", "sprite ok|img|coin.sprite|nil|16,16,32,32,0.5,0.5|false|nil"},
        {"notes.txt", "sprite failed|img|notes.txt|nil|1|load sprite:notes.txt, failed TextAsset|nil"},
        {"absent.png",
         "sprite failed|img|absent.png|nil|1|Can not find asset 'Assets/BundleResources/UI/absent.png' at "
         "'Product/UI/absent.png'.|nil"},
        {"bad.png",
         "sprite failed|img|bad.png|nil|5|Can not load asset 'Assets/BundleResources/UI/bad.png': "
         "Assets/BundleResources/UI/bad.png: not a PNG image|nil"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearCalls();
        Run(std::string("Vesk.UIExtension.LoadSprite('") + c.name + "', 'img', 0)");
        Frames(2);
        EXPECT_EQ(Calls(), std::vector<std::string>{c.want});
    }
}

// Three loads are queued in one chunk. The user data comes back with each event, on failure as
// well as on success, and the sender is nil since this helper takes none.
TEST_F(HelpersTest, LoadAssetCarriesUserDataAndNoSender) {
    Product("Data/items.txt", "1,2,3");
    tmp.Write("Product/Data/pic.png", Png(2, 2));
    SubscribeAll(*this);
    // The second request has priority 5 and overtakes the first. The other two share priority 0
    // and are expected in the order they were requested.
    Run(R"(
        Vesk.UIExtension.LoadAsset('Assets/BundleResources/Data/items.txt', 'u1', 0)
        Vesk.UIExtension.LoadAsset('Assets/BundleResources/Data/pic.png', 'u2', 5)
        Vesk.UIExtension.LoadAsset('Assets/BundleResources/Data/none.txt', 'u3', 0)
    )");
    Frames(2);
    // Higher priority first.
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "asset ok|nil|Assets/BundleResources/Data/pic.png|Texture2D|u2",
                           "asset ok|nil|Assets/BundleResources/Data/items.txt|TextAsset|u1",
                           "asset failed|nil|Assets/BundleResources/Data/none.txt|1|Can not find asset "
                           "'Assets/BundleResources/Data/none.txt' at 'Product/Data/none.txt'.|u3",
                       }));
}

TEST_F(HelpersTest, EventRecordsFromLua) {
    // Distinct ids, fixed per type; Create sets every field, Clear resets them.
    std::set<int> ids{LoadAssetSuccessEventArgs::EventId(), LoadAssetFailureEventArgs::EventId(),
                      LoadSpriteSuccessEventArgs::EventId(), LoadSpriteFailureEventArgs::EventId()};
    // A set drops duplicates, so four elements mean that no two event types share an id.
    EXPECT_EQ(ids.size(), 4u);
    // Lua and C++ have to agree on the id, otherwise a handler added from Lua would listen for the
    // wrong event.
    EXPECT_EQ(Eval<int>("Vesk.LoadSpriteFailureEventArgs.EventId"), LoadSpriteFailureEventArgs::EventId());
    // After Clear the text fields are empty strings, while AtlasName and UserData become nil, so a
    // handler can tell that there was no atlas name.
    Run(R"(
        local e = Vesk.LoadSpriteFailureEventArgs.Create('s', 'a', 4, 'm', 'u')
        assert(e.SpriteName == 's' and e.AtlasName == 'a' and e.Status == 4 and e.Message == 'm' and e.UserData == 'u')
        assert(e.Id == Vesk.LoadSpriteFailureEventArgs.EventId)
        e:Clear()
        assert(e.SpriteName == '' and e.AtlasName == nil and e.Status == 0 and e.Message == '' and e.UserData == nil)
        local ok = Vesk.LoadAssetSuccessEventArgs.Create('n', nil, 0.5, 7)
        assert(ok.AssetName == 'n' and ok.Asset == nil and ok.Duration == 0.5 and ok.UserData == 7)
    )");
    // The records go back to their pool once Lua lets them go.
    Run("collectgarbage() collectgarbage()");
    // Creating a record after the release shows that the values passed in are what it holds,
    // whatever it carried before.
    auto again = LoadSpriteFailureEventArgs::Create("x", "y", 1, "z", {});
    EXPECT_EQ(again->SpriteName, "x");
}

// Covers the life of the loader: adding the component makes it the one Get() returns and lets it
// answer atlas requests by tag, and destroying it ends both.
TEST_F(HelpersTest, SpriteAtlasLoaderAnswersTheEngine) {
    // The tag becomes the file name under UI/UIImage, so a request for Common has to find this
    // file.
    Product("UI/UIImage/Common.spriteatlas", R"({"tag": "Common", "sprites": {"a": {"rect": [0, 0, 1, 1]}}})");
    SubscribeAll(*this);
    auto go = scene.CreateGameObject("Atlas");
    auto* loader = go->AddComponent<SpriteAtlasLoader>();
    EXPECT_EQ(SpriteAtlasLoader::Get(), loader);
    EXPECT_EQ(Eval<std::string>("Vesk.SpriteAtlasLoader.GetSpriteAtlasPath('X')"),
              "Assets/BundleResources/UI/UIImage/X.spriteatlas");
    EXPECT_TRUE(Eval<bool>("Vesk.SpriteAtlasLoader.Get() ~= nil"));

    std::shared_ptr<Engine::SpriteAtlas> got;
    bool called = false;
    // True means that someone took the request. It is an ASSERT because the rest of the test waits
    // for the answer.
    ASSERT_TRUE(Engine::SpriteAtlasManager::RequestAtlas("Common", [&](std::shared_ptr<Engine::SpriteAtlas> a) {
        called = true;
        got = std::move(a);
    }));
    // The answer arrives in a later frame, so callers can't use the atlas straight after the
    // request.
    EXPECT_FALSE(called);
    Frames(2);
    ASSERT_TRUE(called);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->spriteCount(), 1);
    // The atlas handed to the callback must be the same object that the manager keeps under the
    // tag, not a second copy.
    EXPECT_EQ(Engine::SpriteAtlasManager::GetRegistered("Common"), got);
    EXPECT_NE(std::find(console.begin(), console.end(),
                        "atlas-- request:Assets/BundleResources/UI/UIImage/Common.spriteatlas"),
              console.end());
    EXPECT_NE(std::find(console.begin(), console.end(), "atlas-- load done:Common"), console.end());

    // A missing atlas: an error, a sprite failure event with the tag as sender, no completion.
    called = false;
    // From here on, called only becomes true if the failed request completes, which it must not
    // do.
    Engine::SpriteAtlasManager::RequestAtlas("Gone", [&](std::shared_ptr<Engine::SpriteAtlas>) { called = true; });
    Frames(2);
    EXPECT_FALSE(called);
    EXPECT_TRUE(log->Contains(Framework::LogLevel::Error, "atlas-- load sprite atlas failed:Can not find asset"));
    EXPECT_TRUE(log->Contains("NotExist"));
    // Calls() was not cleared after the Common request, so a count of one also shows that the
    // successful atlas load raised no sprite event.
    ASSERT_EQ(Calls().size(), 1u);
    // The tag Gone fills the sender, sprite name and atlas name alike, because a request by tag
    // has no separate sprite.
    EXPECT_EQ(Calls()[0].rfind("sprite failed|Gone|Gone|Gone|1|", 0), 0u) << Calls()[0];

    Run("Vesk.SpriteAtlasLoader.Get():Clear()");
    go->DestroyNow();
    EXPECT_EQ(SpriteAtlasLoader::Get(), nullptr);
    // With the component destroyed nobody answers, so the request is refused at once.
    EXPECT_FALSE(Engine::SpriteAtlasManager::RequestAtlas("Other"));
}

TEST(SplitAtlasName, Cases) {
    struct Case {
        const char* in;
        const char* atlas;
        const char* sprite;
    } cases[] = {
        {"Common/icon_gold.png", "Common.spriteatlas", "icon_gold"},
        {"A/B/c", "A/B.spriteatlas", "c"},
        {"ui.old/icon", "ui.old.spriteatlas", "icon"},
        {"a/b.c.d", "a.spriteatlas", "b.c"},
        {"/x", ".spriteatlas", "x"},
        {"dir/", "dir.spriteatlas", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto [atlas, sprite] = UIExtension::SplitAtlasName(c.in);
        EXPECT_EQ(atlas, c.atlas);
        EXPECT_EQ(sprite, c.sprite);
    }
    EXPECT_THROW(UIExtension::SplitAtlasName("plain.png"), std::invalid_argument);
}

}  // namespace
}  // namespace Vesk::Test

namespace Vesk::Test {
namespace {

TEST(AssetRecords, DecodeAndRejectDamagedData) {
    // A width of 300 needs two bytes, so reading them in the wrong order would not go unnoticed.
    auto png = Engine::Texture2D::FromPng("a", Png(300, 20));
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->width, 300);
    EXPECT_EQ(png->height, 20);
    // In turn: no data, a header one byte short of the end of the height (24 bytes are needed), a
    // wrong signature at the right length, and a width of zero. Each gives null instead of an
    // exception.
    for (std::string bad : {std::string(), Png(1, 1).substr(0, 23), "GIF89a" + Png(1, 1).substr(6), Png(0, 5)}) {
        EXPECT_EQ(Engine::Texture2D::FromPng("b", bad), nullptr);
    }
    struct Case {
        const char* json;
        const char* error;  // part of the message, or null when it parses
    } cases[] = {
        {R"({"sprites": {"x": {"rect": [1, 2, 3, 4]}}})", nullptr},
        {"[]", "expected a JSON object"},
        {"{", "not valid JSON"},
        {R"({"sprites": []})", "\"sprites\" must be an object"},
        {R"({"sprites": {"x": {"rect": [1, 2, 3]}}})", "\"rect\" must be [x, y, width, height]"},
        {R"({"sprites": {"x": {"rect": [1, 2, -3, 4]}}})", "must not be negative"},
        {R"({"sprites": {"x": {"pivot": ["a", 1]}}})", "pivot x must be a number"},
        {R"({"texture": {"width": 1e9, "height": 1}})", "texture size out of range"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.json);
        // The valid case checks the parsed rect, and that an unknown sprite name gives null and
        // not an error.
        if (!c.error) {
            auto a = Engine::SpriteAtlas::Parse("atlas", c.json);
            ASSERT_NE(a->GetSprite("x"), nullptr);
            EXPECT_EQ(a->GetSprite("x")->rect, (Engine::Rect{1, 2, 3, 4}));
            EXPECT_EQ(a->GetSprite("y"), nullptr);
            // Skips the part below, which expects an exception.
            continue;
        }
        try {
            Engine::SpriteAtlas::Parse("atlas", c.json);
            ADD_FAILURE() << "parsed";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace Vesk::Test
