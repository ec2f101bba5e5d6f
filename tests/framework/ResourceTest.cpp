/*
 * Checks how assets are loaded and packed: ResourceComponent in editor mode and in package mode,
 * and the package files themselves. LoadAsset only queues a request; Player::Step runs a frame
 * that serves it and calls back, so a test steps the player between asking and looking. The
 * callbacks from Record append to the fixture's outcomes and progress, in the order they were
 * called. Package mode needs InitResources to finish before a load can succeed. The package tests
 * work without a scene: they build a package in a temporary directory, reopen it and read it back,
 * whole or damaged.
 */
#include <fstream>
#include <gtest/gtest.h>

#include "engine/Player.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "framework/CaptureLogSink.h"
#include "framework/ResourceComponent.h"
#include "framework/ResourcePackage.h"
#include "support/Support.h"

using namespace Vesk;
using namespace Vesk::Framework;

namespace {

// One finished load as its callback reported it. On failure data stays empty and error is filled
// in; on success it is the other way round, with status Success. frame is the frame count at the
// callback, which shows when it came.
struct Outcome {
    std::string name;
    bool ok = false;
    std::string data;
    LoadResourceStatus status = LoadResourceStatus::Success;
    std::string error;
    int64_t frame = 0;
    std::any userData;
};

struct ResourceFixture : ::testing::Test {
    void SetUp() override {
        // The frame count is static and would carry over from an earlier test in the same process;
        // the tests compare it with fixed numbers such as 2.
        Engine::Time::Reset();
        res = scene.CreateGameObject("Game")->AddComponent<ResourceComponent>();
    }
    // The callbacks capture the fixture, so they must not run after it is gone. A second call
    // makes an independent set that writes to the same two vectors.
    LoadAssetCallbacks Record() {
        LoadAssetCallbacks cb;
        cb.success = [this](const std::string& n, const Asset& a, float, const std::any& u) {
            outcomes.push_back(
                {n, true, std::string(a.Text()), LoadResourceStatus::Success, "", Engine::Time::frameCount, u});
        };
        cb.failure = [this](const std::string& n, LoadResourceStatus s, const std::string& e, const std::any& u) {
            outcomes.push_back({n, false, "", s, e, Engine::Time::frameCount, u});
        };
        cb.update = [this](const std::string&, float p, const std::any&) { progress.push_back(p); };
        return cb;
    }
    Vesk::Test::TempDir dir;
    Engine::Scene scene;
    Engine::Player player{scene};
    ResourceComponent* res = nullptr;
    std::vector<Outcome> outcomes;
    std::vector<float> progress;
};

TEST_F(ResourceFixture, EditorModeReadsProductFilesInALaterFrame) {
    dir.Write("Product/Lua/main.lua", "print('hi')");
    // The explicit length of 6 is needed because the literal holds a NUL: without it the string
    // would end after "RIFF".
    dir.Write("Product/Sounds/click.wav", std::string("RIFF\0\x01", 6));
    res->EditorResourceMode = true;
    res->EditorProductPath = dir / "Product";
    // A path may carry the Assets/BundleResources/ prefix or leave it out. The refused paths fail
    // with the same status as a missing file, so a caller can't tell the two apart by status.
    struct Case {
        const char* name;
        bool ok;
        LoadResourceStatus status;
    } cases[] = {
        {"Lua/main.lua", true, LoadResourceStatus::Success},
        {"Assets/BundleResources/Sounds/click.wav", true, LoadResourceStatus::Success},
        {"Assets/BundleResources/Missing.txt", false, LoadResourceStatus::NotExist},
        {"../outside.txt", false, LoadResourceStatus::NotExist},
        {"/etc/passwd", false, LoadResourceStatus::NotExist},
        {"Assets/BundleResources/../Product/Lua/main.lua", false, LoadResourceStatus::NotExist},
    };
    // The file really exists one level above Product, so a NotExist for it comes from refusing the
    // path and not from a missing file.
    dir.Write("outside.txt", "secret");
    player.Step(0.016f);
    for (auto& c : cases) res->LoadAsset(c.name, Record(), std::any(std::string(c.name)));
    EXPECT_EQ(res->LoadingAssetCount(), std::size(cases));
    EXPECT_TRUE(outcomes.empty());
    player.Step(0.016f);
    ASSERT_EQ(outcomes.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto& o = outcomes[i];
        EXPECT_EQ(o.name, cases[i].name);
        EXPECT_EQ(o.ok, cases[i].ok) << o.name << " " << o.error;
        EXPECT_EQ(o.status, cases[i].status) << o.name;
        EXPECT_EQ(o.frame, 2);
        EXPECT_EQ(std::any_cast<std::string>(o.userData), cases[i].name);
    }
    EXPECT_EQ(outcomes[0].data, "print('hi')");
    EXPECT_EQ(outcomes[1].data.size(), 6u) << "bytes survive, NUL included";
    // One full-progress report for each of the two loads that succeed; the four failures report
    // none.
    EXPECT_EQ(progress, (std::vector<float>{1.0f, 1.0f}));
    EXPECT_TRUE(res->HasAsset("Assets/BundleResources/Lua/main.lua"));
    EXPECT_FALSE(res->HasAsset("Lua/none.lua"));
    EXPECT_FALSE(res->HasAsset("../outside.txt"));
}

TEST_F(ResourceFixture, CallbackLoadsWaitForTheNextFrameAndCacheIsShared) {
    dir.Write("Product/a.txt", "A");
    res->EditorProductPath = dir / "Product";
    auto cb = Record();
    auto inner = Record();
    // first takes a copy of the recording callback before cb.success is replaced, so the original
    // still runs. The inner load uses the plain recording set; with cb it would start another load
    // each time.
    cb.success = [&, first = cb.success](const std::string& n, const Asset& a, float d, const std::any& u) {
        first(n, a, d, u);
        res->LoadAsset("a.txt", inner);
    };
    res->LoadAsset("a.txt", cb);
    player.Step(0.016f);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(res->LoadingAssetCount(), 1u);
    player.Step(0.016f);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].frame, 2);
    EXPECT_EQ(res->ReadCount(), 1u) << "the second load is served from the cache";
    EXPECT_EQ(res->CachedAssetCount(), 1u);
    // Two loads of the asset hold two references, so the cache entry goes with the second unload
    // and not the first.
    res->UnloadAsset("a.txt");
    EXPECT_EQ(res->CachedAssetCount(), 1u);
    res->UnloadAsset("a.txt");
    EXPECT_EQ(res->CachedAssetCount(), 0u);
}

TEST_F(ResourceFixture, ThrowingCallbackKeepsTheOtherLoads) {
    dir.Write("Product/a.txt", "A");
    res->EditorProductPath = dir / "Product";
    player.onError = [](const std::exception&) {};
    auto boom = Record();
    boom.success = [](const std::string&, const Asset&, float, const std::any&) { throw std::runtime_error("boom"); };
    // The priority of 10 puts the throwing load ahead of the default one. It ends the first step,
    // and the other load is answered in the second.
    res->LoadAsset("a.txt", boom, {}, 10);
    res->LoadAsset("a.txt", Record());
    player.Step(0.016f);
    EXPECT_TRUE(outcomes.empty());
    player.Step(0.016f);
    EXPECT_EQ(outcomes.size(), 1u);
}

TEST(ResourcePackage, BuilderRoundTrip) {
    Vesk::Test::TempDir dir;
    std::string big(100000, 'x');
    std::string random;
    uint32_t s = 1;
    // A fixed generator gives the same 5000 bytes on each run. Unsigned arithmetic wraps at 32
    // bits; from s = 1 the first state is 1103527590, and its bits 16 to 23 give the byte 0xC6.
    // Such data hardly compresses.
    for (int i = 0; i < 5000; ++i) random.push_back(static_cast<char>((s = s * 1103515245 + 12345) >> 16));
    ResourcePackageBuilder b;
    b.Add("Lua/main.lua", "print(1)");
    b.Add("Sounds/big.bin", big);
    b.Add("Sounds/random.bin", random);
    b.Add("empty.txt", "");
    b.Add("Lua/main.lua", "print(2)");  // replaces
    // Names that climb out, are absolute or have an empty part are refused, and nothing of them is
    // kept: the count below is 4.
    EXPECT_THROW(b.Add("../x", "y"), ResourcePackageError);
    EXPECT_THROW(b.Add("/abs", "y"), ResourcePackageError);
    EXPECT_THROW(b.Add("a//b", "y"), ResourcePackageError);
    auto file = dir / "res.vpk";
    b.Write(file, "en-us");
    // The raw data is over 105000 bytes. The 5000 mixed bytes stay about as they are, so the limit
    // holds only if the 100000 equal ones shrink.
    EXPECT_LT(std::filesystem::file_size(file), 20000u) << "compressible data is compressed";
    auto p = ResourcePackage::Open(file);
    EXPECT_EQ(p.Variant(), "en-us");
    EXPECT_EQ(p.Count(), 4u);
    struct Case {
        const char* name;
        std::optional<std::string> data;
    } cases[] = {{"Lua/main.lua", "print(2)"},
                 {"Sounds/big.bin", big},
                 {"Sounds/random.bin", random},
                 {"empty.txt", ""},
                 {"missing", std::nullopt}};
    for (auto& c : cases) EXPECT_EQ(p.Read(c.name), c.data) << c.name;

    // From a directory.
    dir.Write("src/a/b.txt", "B");
    dir.Write("src/c.txt", "C");
    ResourcePackageBuilder d;
    d.AddDirectory(dir / "src");
    d.Write(dir / "dir.vpk");
    auto q = ResourcePackage::Open(dir / "dir.vpk");
    EXPECT_EQ(q.Names(), (std::vector<std::string>{"a/b.txt", "c.txt"}));
    EXPECT_EQ(q.Read("a/b.txt"), "B");
}

TEST(ResourcePackage, DamagedFilesAreRejected) {
    Vesk::Test::TempDir dir;
    ResourcePackageBuilder b;
    b.Add("a.txt", std::string(1000, 'a'));
    b.Write(dir / "good.vpk");
    std::string good = Vesk::Test::ReadFile(dir / "good.vpk");
    // Works on a copy, so good stays whole for the next case. Offset 0 lies in the magic, 4 in the
    // version and 8 in the entry count.
    auto patched = [&](size_t at, char v) {
        std::string s = good;
        s[at] = v;
        return s;
    };
    struct Case {
        const char* name;
        std::string bytes;
        // Open finds damage to the header, the index and the total size; a changed data byte of
        // the same length shows only when Read checks the entry.
        bool failsOnOpen;
    } cases[] = {
        {"empty", "", true},
        {"wrong magic", patched(0, 'X'), true},
        {"wrong version", patched(4, 9), true},
        {"truncated index", good.substr(0, 20), true},
        {"huge count", patched(8, 100), true},
        {"truncated data", good.substr(0, good.size() - 5), true},
        {"flipped data byte", patched(good.size() - 3, static_cast<char>(good[good.size() - 3] ^ 0x55)), false},
    };
    for (auto& c : cases) {
        auto f = dir.Write(std::string(c.name) + ".vpk", c.bytes);
        if (c.failsOnOpen) {
            EXPECT_THROW(ResourcePackage::Open(f), ResourcePackageError) << c.name;
        } else {
            auto p = ResourcePackage::Open(f);
            EXPECT_THROW(p.Read("a.txt"), ResourcePackageError) << c.name;
        }
    }
}

TEST_F(ResourceFixture, PackageModeInitialisesThenLoads) {
    Framework::ScopedLogCapture log;
    ResourcePackageBuilder a;
    a.Add("Lua/game_lua/vesk_lua/main.lua", "blob-1");
    a.Add("Sounds/x.ogg", "x1");
    a.Write(dir / "shipped/10-base.vpk");
    ResourcePackageBuilder b;
    b.Add("Sounds/x.ogg", "x2");
    b.Write(dir / "shipped/20-patch.vpk");
    // The variant differs from the current en-us, so this package must be ignored although its
    // file name sorts last.
    ResourcePackageBuilder k;
    k.Add("Sounds/x.ogg", "korean");
    k.Write(dir / "shipped/30-ko.vpk", "ko-kr");
    res->EditorResourceMode = false;
    res->SetResourceMode(ResourceMode::Package);
    res->SetCurrentVariant("en-us");
    res->SetReadOnlyPath(dir / "shipped");

    res->LoadAsset("Lua/game_lua/vesk_lua/main.lua", Record());
    player.Step(0.016f);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].status, LoadResourceStatus::NotReady) << "nothing before InitResources";

    int done = 0;
    res->InitResources([&] { ++done; });
    EXPECT_EQ(done, 0);
    player.Step(0.016f);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(res->ResourcesInitialized());
    EXPECT_TRUE(res->HasAsset("Assets/BundleResources/Sounds/x.ogg"));
    outcomes.clear();
    res->LoadAsset("Lua/game_lua/vesk_lua/main.lua", Record());
    res->LoadAsset("Assets/BundleResources/Sounds/x.ogg", Record());
    res->LoadAsset("Assets/BundleResources/Sounds/none.ogg", Record());
    player.Step(0.016f);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].data, "blob-1");
    EXPECT_EQ(outcomes[1].data, "x2") << "the later package wins; the other variant is skipped";
    EXPECT_EQ(outcomes[2].status, LoadResourceStatus::NotExist);
}

TEST_F(ResourceFixture, DamagedPackageFailsInitialisation) {
    Framework::ScopedLogCapture log;
    dir.Write("shipped/bad.vpk", "VSKPgarbage");
    res->EditorResourceMode = false;
    res->SetResourceMode(ResourceMode::Package);
    res->SetReadOnlyPath(dir / "shipped");
    int done = 0;
    std::string error;
    res->InitResources([&] { ++done; }, [&](const std::string& e) { error = e; });
    player.Step(0.016f);
    EXPECT_EQ(done, 0);
    EXPECT_NE(error.find("bad.vpk"), std::string::npos);
    EXPECT_FALSE(res->ResourcesInitialized());
    EXPECT_TRUE(log->Contains(LogLevel::Error, "Init resources failure"));
}

TEST(ResourceNames, AssetKeys) {
    // An empty key means the name is refused. The prefix is cut, and the rest has to be a relative
    // path that is not empty, does not climb out and has no backslash.
    struct Case {
        const char* in;
        const char* key;
    } cases[] = {{"Assets/BundleResources/UI/a.png", "UI/a.png"},
                 {"Lua/x.lua", "Lua/x.lua"},
                 {"../x", ""},
                 {"a/../../x", ""},
                 {"/abs", ""},
                 {"a\\b", ""},
                 {"", ""},
                 {"Assets/BundleResources/", ""},
                 {"./a", ""}};
    for (auto& c : cases) EXPECT_EQ(ResourceComponent::AssetKey(c.in), c.key) << c.in;
    EXPECT_EQ(static_cast<int>(ResourceMode::Package), 1);
    EXPECT_EQ(static_cast<int>(ResourceMode::Updatable), 2);
    EXPECT_EQ(static_cast<int>(ResourceMode::UpdatableWhilePlaying), 3);
}

}  // namespace

namespace {
TEST(ResourcePackage, InMemoryPackageMatchesFile) {
    Vesk::Test::TempDir dir;
    ResourcePackageBuilder b;
    b.Add("a/b.txt", std::string(3000, 'z'));
    b.Write(dir / "m.vpk", "zh-cn");
    auto bytes = Vesk::Test::ReadFile(dir / "m.vpk");
    auto p = ResourcePackage::FromBytes(bytes, "m");
    EXPECT_EQ(p.Variant(), "zh-cn");
    EXPECT_EQ(p.Read("a/b.txt"), std::string(3000, 'z'));
    EXPECT_THROW(ResourcePackage::FromBytes(bytes.substr(0, bytes.size() - 1)), ResourcePackageError);
}
}  // namespace

#include "framework/BaseComponent.h"

namespace {
TEST_F(ResourceFixture, BaseComponentDecidesEditorMode) {
    dir.Write("Product/a.txt", "A");
    res->EditorProductPath = dir / "Product";
    res->EditorResourceMode = true;
    auto* base = scene.CreateGameObject("Base")->AddComponent<BaseComponent>();
    // Once a BaseComponent exists, its flag decides and the resource component's own true is
    // overruled. It is read when needed and not copied at start, so changing it between two loads
    // takes effect for the second.
    base->EditorResourceMode = false;  // set after the resource manager woke up
    EXPECT_FALSE(res->IsEditorResourceMode());
    res->LoadAsset("a.txt", Record());
    player.Step(0.016f);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].status, LoadResourceStatus::NotReady);
    base->EditorResourceMode = true;
    res->LoadAsset("a.txt", Record());
    player.Step(0.016f);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[1].ok);
}
}  // namespace
