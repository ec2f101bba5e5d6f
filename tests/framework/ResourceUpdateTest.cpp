/*
 * Runs the whole update of a game's resources against a local web server: publish packages, take
 * the version list, check what is missing, download, install and load. The steps depend on each
 * other in that order, and ResourceUpdate wraps the asynchronous ones in helpers that run frames
 * until the callback has come. NewManager stands for a restart of the game, since the data
 * directory stays while the component is new; the tests use it to see what is kept, adopted or
 * fetched again. ResourceInstall adds a hook that holds the install thread, to look at states that
 * otherwise pass too fast. The last tests feed the list parser and Inflate directly with bad
 * input.
 */
#include <sys/resource.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "WebFixture.h"
#include "app/dev/GeneratedPublication.h"
#include "app/dev/PeakMemory.h"
#include "framework/ResourceComponent.h"
#include "framework/ResourcePackage.h"
#include "framework/ResourcePublisher.h"

namespace Vesk::Test {
namespace {

using namespace Framework;

// The builder writes to a file, so the package goes through a temporary directory and comes back
// as bytes. The map gives the entries to the builder sorted by name.
std::string Package(const std::map<std::string, std::string>& entries) {
    ResourcePackageBuilder b;
    for (auto& [n, d] : entries) b.Add(n, d);
    TempDir t;
    b.Write(t / "p.vpk");
    return ReadFile(t / "p.vpk");
}

// A publication on the dev server and a resource manager in updatable mode downloading from it.
class ResourceUpdate : public WebFixture {
protected:
    // WebFixture has to be set up first, because NewManager already uses its scene, directories
    // and server address.
    void SetUp() override {
        WebFixture::SetUp();
        NewManager();
    }
    // Replaces the manager by a fresh one over the same data directory. The counter gives the new
    // object a name of its own. The settings are made before the Frame call, so they are in place
    // when the component runs its first frame.
    void NewManager() {
        if (resHolder) scene.Destroy(resHolder.get());
        resHolder = scene.CreateGameObject("Resources" + std::to_string(++managers));
        res = resHolder->AddComponent<ResourceComponent>();
        res->EditorResourceMode = false;
        res->SetResourceMode(ResourceMode::Updatable);
        res->SetReadOnlyPath(dir / "shipped");
        res->SetReadWritePath(dir / "data");
        res->SetCurrentVariant("en-us");
        res->SetUpdatePrefixUri(Url("/Android/"));
        // Two retries mean at most three attempts, logged as 0/2, 1/2 and 2/2 when they fail.
        res->updateRetryCount = 2;
        Frame();
        // Done again for each new manager with the same fixture as owner. Some tests compare the
        // log line by line, so repeated subscription must not lead to an event being logged twice.
        events->Subscribe(ResourceUpdateStartEventArgs::EventId(),
                          EventHandler(
                              [this](const Sender&, GameEventArgs& e) {
                                  log.push_back("start " + static_cast<ResourceUpdateStartEventArgs&>(e).Name);
                              },
                              this));
        events->Subscribe(ResourceUpdateSuccessEventArgs::EventId(),
                          EventHandler(
                              [this](const Sender&, GameEventArgs& e) {
                                  log.push_back("success " + static_cast<ResourceUpdateSuccessEventArgs&>(e).Name);
                              },
                              this));
        events->Subscribe(ResourceUpdateFailureEventArgs::EventId(),
                          EventHandler(
                              [this](const Sender&, GameEventArgs& e) {
                                  auto& f = static_cast<ResourceUpdateFailureEventArgs&>(e);
                                  log.push_back("failure " + f.Name + " " + std::to_string(f.RetryCount) + "/" +
                                                std::to_string(f.TotalRetryCount));
                              },
                              this));
    }
    // The next run of the game: the server's records cleared, and a fresh manager that took the
    // publication's version list.
    bool NextRun(const ResourcePublisher::Result& p) {
        // Clearing here makes the version list the first request on record, with the downloads
        // after it. log is left alone, so tests that compare it as a whole have to clear it
        // themselves.
        server.ClearRecords();
        NewManager();
        return UpdateList(p);
    }
    ResourcePublisher::Result Publish(int version, const std::vector<ResourcePublisher::Input>& inputs) {
        return ResourcePublisher::Publish(inputs, version, root / "Android");
    }
    // Tests rely on this order: sounds is at index 1, and some of them erase or change it there.
    // Of the two texts variants only en-us fits the player, so three of the four resources count.
    // A different mainScript changes main alone.
    std::vector<ResourcePublisher::Input> Base(const std::string& mainScript = "print('v1')") {
        return {{"main", "", {}, Package({{"Lua/main.lua", mainScript}})},
                {"sounds", "", {"audio"}, Package({{"Sounds/a.ogg", MakeContent(20000, 3)}})},
                {"texts", "en-us", {}, Package({{"Texts/hello.txt", "Hello"}})},
                {"texts", "ko-kr", {}, Package({{"Texts/hello.txt", "annyeong"}})}};
    }
    // Returns true if the list was accepted; a refusal puts its message into error. The component
    // takes ints, so a hash above 2147483647 is passed as a negative number with the same 32 bits,
    // 0xffffffff as -1. The callbacks write to locals by reference, which is why the method waits
    // for them before it returns. It uses EXPECT because ASSERT needs a void function.
    bool UpdateList(const ResourcePublisher::Result& p, std::string* error = nullptr) {
        bool done = false, ok = false;
        res->UpdateVersionList(static_cast<int>(p.listLength), static_cast<int>(p.listHash),
                               static_cast<int>(p.listZipLength), static_cast<int>(p.listZipHash),
                               {[&](const std::string&, const std::string&) { done = ok = true; },
                                [&](const std::string&, const std::string& e) {
                                    done = true;
                                    if (error) *error = e;
                                }});
        EXPECT_TRUE(RunUntil([&] { return done; }));
        return ok;
    }
    // -1 can't come from a finished check, so it shows that the callback never came.
    struct Check {
        int moved = -1, removed = -1, count = -1;
        int64_t length = -1, zip = -1;
    };
    Check CheckNow() {
        Check c;
        bool done = false;
        // The callback gives the moved, removed and update counts first, then the total length
        // unpacked and the total compressed.
        res->CheckResources([&](int m, int r, int n, int64_t l, int64_t z) {
            c = {m, r, n, l, z};
            done = true;
        });
        EXPECT_TRUE(RunUntil([&] { return done; }));
        return c;
    }
    // An empty group means all resources. The optional stays empty if no answer comes in time, and
    // then equals neither true nor false, so both kinds of expectation fail.
    std::optional<bool> UpdateAll(const std::string& group = "") {
        std::optional<bool> result;
        res->UpdateResources(group, [&](const std::string& g, bool ok) {
            EXPECT_EQ(g, group);
            result = ok;
        });
        EXPECT_TRUE(RunUntil([&] { return result.has_value(); }));
        return result;
    }
    // Returns the text, or a marker in angle brackets if the load failed or gave no answer. It
    // runs a fixed two frames and doesn't wait longer; a load is answered in a frame after the
    // call.
    std::string Load(const std::string& asset) {
        std::string text = "<none>";
        res->LoadAsset(
            asset, {[&](const std::string&, const Asset& a, float, const std::any&) { text = std::string(a.Text()); },
                    [&](const std::string&, LoadResourceStatus, const std::string& m, const std::any&) {
                        text = "<failed: " + m + ">";
                    },
                    {}});
        Frame();
        Frame();
        return text;
    }

    std::shared_ptr<Engine::GameObject> resHolder;
    // Points into the object held by resHolder. A test that destroys the holder without making a
    // new manager sets this to null as well.
    ResourceComponent* res = nullptr;
    int managers = 0;
    std::vector<std::string> log;
};

TEST_F(ResourceUpdate, FirstRunDownloadsEverythingSecondNothing) {
    auto p = Publish(7, Base());
    ASSERT_TRUE(UpdateList(p));
    EXPECT_EQ(res->GetInternalResourceVersion(), 7);
    EXPECT_EQ(res->CheckVersionList(7), ResourceComponent::CheckVersionListResult::Updated);
    EXPECT_EQ(res->CheckVersionList(8), ResourceComponent::CheckVersionListResult::NeedUpdate);
    auto c = CheckNow();
    EXPECT_EQ(c.count, 3);  // the ko-kr variant is not for this player
    int64_t zip = 0, len = 0;
    // The expected totals come from the published list, less the ko-kr variant, and not from fixed
    // numbers that a change in compression would upset.
    for (auto& r : p.list.resources)
        if (r.variant != "ko-kr") zip += r.compressedLength, len += r.length;
    EXPECT_EQ(c.zip, zip);
    EXPECT_EQ(c.length, len);
    // What versions before streamed installs left of a download goes with the update.
    dir.Write("data/main.vpk.z", "old");
    dir.Write("data/main.vpk.z.download", "old");
    EXPECT_EQ(UpdateAll(), true);
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "main.vpk.z.download"));
    EXPECT_EQ(std::count(log.begin(), log.end(), "success texts.en-us"), 1);
    EXPECT_EQ(Load("Assets/BundleResources/Lua/main.lua"), "print('v1')");
    EXPECT_EQ(Load("Texts/hello.txt"), "Hello");
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "main.vpk.z"));

    // The next run: nothing to download.
    ASSERT_TRUE(NextRun(p));
    c = CheckNow();
    EXPECT_EQ(c.count, 0);
    EXPECT_EQ(Load("Lua/main.lua"), "print('v1')");
    EXPECT_EQ(server.Requests().size(), 1u) << "only the version list";
}

TEST_F(ResourceUpdate, ManyResourcesAreHandedOverInOrderAFewFramesAtATime) {
    std::vector<ResourcePublisher::Input> inputs;
    for (int i = 0; i < 150; ++i)
        inputs.push_back({"r" + std::to_string(i), "", {}, Package({{"R/" + std::to_string(i) + ".txt", "n"}})});
    auto p = Publish(1, inputs);
    ASSERT_TRUE(UpdateList(p));
    ASSERT_EQ(CheckNow().count, 150);
    std::optional<bool> result;
    res->UpdateResources([&](const std::string&, bool ok) { result = ok; });
    // The batch is under way, but no frame hands the download manager all of it.
    EXPECT_TRUE(res->IsUpdating());
    EXPECT_LT(download->WaitingTaskCount(), 150u);
    ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, true);
    EXPECT_FALSE(res->IsUpdating());
    std::vector<std::string> starts, want;
    for (auto& l : log)
        if (l.starts_with("start ")) starts.push_back(l.substr(6));
    // Taken from the list and not from inputs, because the update follows the order of the list.
    for (auto& r : p.list.resources) want.push_back(r.name);
    EXPECT_EQ(starts, want);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& l) { return l.starts_with("success "); }), 150);
    EXPECT_EQ(Load("R/149.txt"), "n");
    auto local = VersionList::Parse(ReadFile(dir / "data" / "local-version-list.json"), "local");
    EXPECT_EQ(local.resources.size(), 150u);
}

TEST_F(ResourceUpdate, ChangedAndRemovedResources) {
    ASSERT_TRUE(UpdateList(Publish(1, Base())));
    CheckNow();
    ASSERT_EQ(UpdateAll(), true);
    auto inputs = Base("print('v2')");
    inputs.erase(inputs.begin() + 1);  // sounds are gone
    auto p2 = Publish(2, inputs);
    server.ClearRecords();
    log.clear();
    NewManager();
    // The new manager finds version 1 stored in the data directory, so 2 needs an update before
    // anything is downloaded.
    EXPECT_EQ(res->CheckVersionList(2), ResourceComponent::CheckVersionListResult::NeedUpdate);
    ASSERT_TRUE(UpdateList(p2));
    auto c = CheckNow();
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.removed, 1);
    // The check itself deletes what the new list no longer names; the update has not started yet.
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "sounds.vpk"));
    EXPECT_EQ(UpdateAll(), true);
    EXPECT_EQ(log, (std::vector<std::string>{"start main", "success main"}));
    EXPECT_EQ(Load("Lua/main.lua"), "print('v2')");
}

TEST_F(ResourceUpdate, CorruptDownloadIsRetriedAndNeverInstalled) {
    auto p = Publish(1, Base());
    ASSERT_TRUE(UpdateList(p));
    CheckNow();
    auto mainRemote = "/Android/" + p.list.Find("main", "")->RemoteName();
    // Only the first answer is damaged, so attempt 0 fails and the retry succeeds.
    server.CorruptNext(mainRemote, 1);
    EXPECT_EQ(UpdateAll(), true);
    EXPECT_EQ(std::count(log.begin(), log.end(), "failure main 0/2"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "success main"), 1);

    // Every attempt corrupt: a final failure, and the old file stays untouched.
    auto p2 = Publish(2, Base("print('v2')"));
    NewManager();
    ASSERT_TRUE(UpdateList(p2));
    CheckNow();
    auto before = ReadFile(dir / "data" / "main.vpk");
    // 100 is more than the three attempts allowed, so no good answer is served. The remote name
    // contains the content hash, so version 2 of main has another path than version 1.
    server.CorruptNext("/Android/" + p2.list.Find("main", "")->RemoteName(), 100);
    log.clear();
    EXPECT_EQ(UpdateAll(), false);
    EXPECT_EQ(log.back(), "failure main 2/2");
    EXPECT_EQ(ReadFile(dir / "data" / "main.vpk"), before);
}

TEST_F(ResourceUpdate, ContentNotMatchingItsHashIsRefused) {
    auto p = Publish(1, Base());
    // A broken publication: the compressed file is consistent, its content is not the listed one.
    auto* main = p.list.Find("main", "");
    auto wrong = Package({{"Lua/main.lua", "os.exit()"}});
    // Padding with spaces to the listed length leaves the hash as the only thing that differs; a
    // shorter package would be caught by its length alone.
    wrong.resize(static_cast<size_t>(main->length), ' ');
    auto z = Deflate(wrong);
    VersionList list = p.list;
    for (auto& r : list.resources)
        if (r.name == "main") r.compressedLength = static_cast<int64_t>(z.size()), r.compressedHash = Crc32(z);
    // The remote name is built from the listed hash, which stays the same, so this overwrites the
    // published file.
    WriteFile("Android/" + main->RemoteName(), z);
    auto text = list.ToJson();
    auto zl = Deflate(text);
    // Changing the list changes its text and so its hash, and the list needs a new remote name to
    // match.
    WriteFile("Android/" + VersionList::RemoteName(Crc32(text)), zl);
    bool failed = false;
    res->UpdateVersionList(static_cast<int>(text.size()), static_cast<int>(Crc32(text)), static_cast<int>(zl.size()),
                           static_cast<int>(Crc32(zl)), {[](auto&, auto&) {}, [&](auto&, auto&) { failed = true; }});
    ASSERT_TRUE(RunUntil([&] { return res->GetInternalResourceVersion() == 1 || failed; }));
    ASSERT_FALSE(failed);
    CheckNow();
    EXPECT_EQ(UpdateAll(), false);
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "main.vpk"));
    EXPECT_EQ(std::count(log.begin(), log.end(), "success main"), 0);
}

TEST_F(ResourceUpdate, VersionListMismatchFails) {
    auto p = Publish(1, Base());
    struct Case {
        int64_t length;
        uint32_t hash;
        int64_t zip;
        uint32_t zipHash;
    };
    // One case has a wrong hash, the other a length one too large. The compressed length and hash
    // stay right, so the download passes and the list is refused only after inflating.
    for (const Case& c : std::vector<Case>{{p.listLength, p.listHash + 1, p.listZipLength, p.listZipHash},
                                           {p.listLength + 1, p.listHash, p.listZipLength, p.listZipHash}}) {
        // The remote name follows the announced hash: serve the real file under it too.
        auto bytes = ReadFile(root / "Android" / VersionList::RemoteName(p.listHash));
        WriteFile("Android/" + VersionList::RemoteName(c.hash), bytes);
        std::string error;
        bool done = false, ok = false;
        res->UpdateVersionList(int(c.length), int(c.hash), int(c.zip), int(c.zipHash),
                               {[&](auto&, auto&) { done = ok = true; },
                                [&](auto&, const std::string& e) {
                                    done = true;
                                    error = e;
                                }});
        ASSERT_TRUE(RunUntil([&] { return done; }));
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find("Version list is invalid"), std::string::npos) << error;
        // -1 means no list has been accepted; a refused one must not leave its version behind.
        EXPECT_EQ(res->GetInternalResourceVersion(), -1);
    }
}

TEST_F(ResourceUpdate, AnnouncedLengthIsCheckedAgainstTheDataNotReserved) {
    auto p = Publish(1, Base());
    // The process's peak memory: inflating must not reserve what the server merely announces.
    auto peakKb = [] {
        // ru_maxrss is the highest use so far and never falls, so only growth beyond the value
        // taken before counts. On Linux it is in kB, and 256 * 1024 is 256 MiB, far below the
        // announced 2 GiB.
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return u.ru_maxrss;
    };
    const long before = peakKb();
    std::string error;
    // 2147483647 is the largest value that still fits the int of the interface. The compressed
    // numbers remain true, so inflating really starts: the first length asks for more than the
    // data gives, the second for one byte less.
    for (int64_t announced : {int64_t(2147483647), p.listLength - 1}) {
        error.clear();
        ResourcePublisher::Result r = p;
        r.listLength = announced;
        EXPECT_FALSE(UpdateList(r, &error)) << announced;
        EXPECT_NE(error.find(announced > p.listLength ? "inflated data is shorter than announced"
                                                      : "inflated data is longer than announced"),
                  std::string::npos)
            << error;
    }
    EXPECT_LT(peakKb() - before, 256 * 1024) << "kB of peak memory grew while inflating";
    EXPECT_EQ(res->GetInternalResourceVersion(), -1);
}

// The update's own memory may grow by this much whatever the package size. Sanitizers keep freed
// memory aside (AddressSanitizer's quarantine holds, among others, the buffer curl allocates each
// time a transfer pauses) and shadow what is used: their builds get twice the room.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int64_t kUpdateMemoryBound = 64 << 20;
#if defined(__SANITIZE_ADDRESS__)
// The quarantine's default 256 MiB would let a loaded machine (more frames, more paused
// transfers, more freed curl buffers held back) outgrow any bound that still shows a held package.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=8"; }
#endif
#else
// 32 MiB, well below the size of the package that the next test installs.
constexpr int64_t kUpdateMemoryBound = 32 << 20;
#endif

TEST_F(ResourceUpdate, LargePackageStreamsThroughBoundedMemory) {
    // Twice the sanitizers' bound: holding the package, compressed or not, would show.
    auto p = Dev::PublishGeneratedPackage(root / "Android", "big", 2, 64u << 20);
    ASSERT_TRUE(UpdateList(p));
    ASSERT_EQ(CheckNow().count, 1);
    // Created after the list and the check, and read before the file is examined, so that only the
    // update is measured.
    Dev::PeakMemory peak;
    EXPECT_EQ(UpdateAll(), true);
    EXPECT_LT(peak.GrowthBytes(), kUpdateMemoryBound) << "bytes of peak memory grew during the update";
    EXPECT_EQ(std::count(log.begin(), log.end(), "success big"), 1);
    std::ifstream in(dir / "data" / "big.vpk", std::ios::binary);
    std::vector<char> block(1 << 20);
    uLong crc = crc32(0L, Z_NULL, 0);
    int64_t length = 0;
    // The last block is usually short: read then reports failure, but gcount is still above zero
    // and its bytes are counted. The next read gives zero and ends the loop. Reading by blocks
    // avoids holding the big file in memory.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(in.gcount()));
        length += in.gcount();
    }
    EXPECT_EQ(length, p.list.resources[0].length);
    EXPECT_EQ(static_cast<uint32_t>(crc), p.list.resources[0].hash);
    EXPECT_TRUE(res->HasAsset("1.bin"));
}

TEST_F(ResourceUpdate, NumbersInTheListAreExactIntegers) {
    // 4294967297 is 2 to the 32nd plus 1 and would turn into version 1 if cut to 32 bits. The
    // others are a fraction, a number beyond 64-bit integers and a string.
    for (const char* version : {"4294967297", "1.5", "1e30", "\"7\""}) {
        std::string text = std::string(R"({"InternalResourceVersion":)") + version + R"(,"Resources":[]})";
        auto hash = Crc32(text);
        auto z = Deflate(text);
        WriteFile("Android/" + VersionList::RemoteName(hash), z);
        // Length and hash are true for this text, so the list gets through those checks and fails
        // in the parser.
        ResourcePublisher::Result r;
        r.listLength = static_cast<int64_t>(text.size());
        r.listHash = hash;
        r.listZipLength = static_cast<int64_t>(z.size());
        r.listZipHash = Crc32(z);
        std::string error;
        EXPECT_FALSE(UpdateList(r, &error)) << version;
        EXPECT_NE(error.find("needs an integer \"InternalResourceVersion\""), std::string::npos) << error;
        EXPECT_EQ(res->GetInternalResourceVersion(), -1) << version;
    }
}

TEST_F(ResourceUpdate, MinusOneTakesStoredThenPackagedList) {
    std::string error;
    // With -1 for all four numbers nothing is announced, and the manager looks for a stored list,
    // then a packaged one. 0xffffffff becomes -1 in UpdateList.
    ASSERT_FALSE(UpdateList({{}, "", -1, 0xffffffffu, -1, 0xffffffffu, {}}, &error));
    EXPECT_NE(error.find("No version list is stored or packaged."), std::string::npos);
    // A packaged list whose packages ship with the application: nothing is downloaded.
    auto shipped = ResourcePublisher::Publish(Base(), 5, dir / "pub");
    std::filesystem::create_directories(dir / "shipped");
    for (auto& in : Base()) {
        // The shipped files need the names the manager looks for: main.vpk without a variant,
        // texts.en-us.vpk with one.
        auto name = in.variant.empty() ? in.name + ".vpk" : in.name + "." + in.variant + ".vpk";
        TempDir t;
        std::ofstream(dir / "shipped" / name, std::ios::binary) << in.package;
    }
    std::ofstream(dir / "shipped" / "version-list.json") << shipped.listText;
    ASSERT_TRUE(UpdateList({{}, "", -1, 0xffffffffu, -1, 0xffffffffu, {}}));
    EXPECT_EQ(res->GetInternalResourceVersion(), 5);
    auto c = CheckNow();
    EXPECT_EQ(c.count, 0);
    // The three that fit en-us are found in the shipped directory, so none has to be downloaded.
    EXPECT_EQ(c.moved, 3);
    EXPECT_EQ(Load("Texts/hello.txt"), "Hello");
    EXPECT_EQ(server.TotalRequestCount(), 0);
}

TEST_F(ResourceUpdate, InterruptedUpdateResumesWithOnlyWhatIsMissing) {
    auto p = Publish(3, Base());
    ASSERT_TRUE(UpdateList(p));
    CheckNow();
    auto sounds = "/Android/" + p.list.Find("sounds", "")->RemoteName();
    // -1 makes the server answer 503 until ClearHooks, so sounds uses up its retries while main
    // and texts are installed.
    server.FailNext(sounds, 503, -1);
    EXPECT_EQ(UpdateAll(), false);
    // The next run finds two resources installed.
    server.ClearHooks();
    ASSERT_TRUE(NextRun(p));
    EXPECT_EQ(CheckNow().count, 1);
    EXPECT_EQ(UpdateAll(), true);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, sounds);
}

TEST_F(ResourceUpdate, CutDownloadResumesWhereTheInflatedPackageStands) {
    auto inputs = Base();
    // The compressed file has to be larger than the 300000 bytes after which the server drops the
    // connection, or the cut would not happen.
    const auto sound = MakeContent(600000, 5);
    inputs[1].package = Package({{"Sounds/a.ogg", sound}});
    auto p = Publish(1, inputs);
    ASSERT_TRUE(UpdateList(p));
    CheckNow();
    auto sounds = "/Android/" + p.list.Find("sounds", "")->RemoteName();
    server.DropAfter(sounds, 300000, 1);
    EXPECT_EQ(UpdateAll(), true);
    EXPECT_EQ(std::count(log.begin(), log.end(), "failure sounds 0/2"), 1);
    auto requests = server.Requests(sounds);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].range.starts_with("bytes=")) << "the retry asks only for the rest";
    EXPECT_EQ(Load("Sounds/a.ogg"), sound);
    // The extension .install marks a package still being written; none may be left over.
    for (auto& e : std::filesystem::recursive_directory_iterator(dir / "data"))
        EXPECT_NE(e.path().extension(), ".install") << e.path();
}

TEST_F(ResourceUpdate, UnrecordedInstallsAreAdoptedOnlyWhenTheyVerify) {
    auto p = Publish(1, Base());
    ASSERT_TRUE(UpdateList(p));
    CheckNow();
    ASSERT_EQ(UpdateAll(), true);
    // As if the run had been killed before it wrote its bookkeeping, and one file was damaged.
    std::filesystem::remove(dir / "data" / "local-version-list.json");
    auto damaged = ReadFile(dir / "data" / "sounds.vpk");
    // Flips one bit and keeps the length, so only a hash check can find it.
    damaged[damaged.size() / 2] ^= 1;
    std::ofstream(dir / "data" / "sounds.vpk", std::ios::binary) << damaged;
    ASSERT_TRUE(NextRun(p));
    // main and texts match the list and are taken over without the lost record; sounds doesn't and
    // is fetched again.
    EXPECT_EQ(CheckNow().count, 1);
    EXPECT_EQ(UpdateAll(), true);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/Android/" + p.list.Find("sounds", "")->RemoteName());
    EXPECT_EQ(Load("Sounds/a.ogg").size(), 20000u);
}

TEST_F(ResourceUpdate, GroupUpdateTakesOnlyItsResources) {
    ASSERT_TRUE(UpdateList(Publish(1, Base())));
    EXPECT_EQ(CheckNow().count, 3);
    EXPECT_EQ(UpdateAll("audio"), true);
    EXPECT_EQ(log, (std::vector<std::string>{"start sounds", "success sounds"}));
    // The update of one group leaves the other two waiting, and the later call without a group
    // takes them.
    EXPECT_EQ(res->UpdateWaitingCount(), 2u);
    EXPECT_EQ(UpdateAll(), true);
    EXPECT_EQ(Load("Sounds/a.ogg").size(), 20000u);
}

// Installs run on the install thread; these hold it with the test hook to see the frames go on.
class ResourceInstall : public ResourceUpdate {
protected:
    void SetUp() override {
        ResourceUpdate::SetUp();
        published = Publish(1, Base());
        // The tests start with the list taken and the check done, so three updates are waiting.
        ASSERT_TRUE(UpdateList(published));
        ASSERT_EQ(CheckNow().count, 3);
    }
    // Every install waits until `released` (or shutdown); records what it saw.
    void HoldInstalls() {
        // There is one install thread, so a held hook keeps the other installs queued. The lock
        // covers only the records and not the wait; otherwise HookNames would block the main
        // thread as long as an install is held. stopping lets a shutdown through without released,
        // and 60 seconds is the upper limit.
        res->SetInstallHookForTests([this](const std::string& name, const std::function<bool()>& stopping) {
            {
                std::lock_guard lock(hookMutex);
                hookNames.push_back(name);
                hookOnMainThread = hookOnMainThread || std::this_thread::get_id() == mainThread;
            }
            EXPECT_TRUE(WaitUntil([&] { return released.load() || stopping(); }, std::chrono::seconds(60)));
        });
    }
    // Returns a copy taken under the lock, because the install thread may be adding to the vector.
    std::vector<std::string> HookNames() {
        std::lock_guard lock(hookMutex);
        return hookNames;
    }
    // Returns at once, unlike UpdateAll, so a test can look at the update while it runs. result
    // stays empty until the update ends.
    void StartUpdate() {
        res->UpdateResources("", [this](const std::string&, bool ok) { result = ok; });
    }
    // Installed packages verify against the list; the others are absent. No temporary is left.
    void ExpectOnlyWholePackages(const std::set<std::string>& installed) {
        for (auto& r : published.list.resources) {
            if (r.variant == "ko-kr") continue;
            auto file = dir / "data" / r.FileName();
            if (installed.contains(r.FileName())) {
                ASSERT_TRUE(std::filesystem::exists(file)) << file;
                auto bytes = ReadFile(file);
                EXPECT_EQ(static_cast<int64_t>(bytes.size()), r.length) << file;
                EXPECT_EQ(Crc32(bytes), r.hash) << file;
            } else {
                EXPECT_FALSE(std::filesystem::exists(file)) << file;
            }
        }
        for (auto& e : std::filesystem::recursive_directory_iterator(dir / "data"))
            EXPECT_NE(e.path().extension(), ".install") << e.path();
    }
    ResourcePublisher::Result published;
    std::mutex hookMutex;
    std::vector<std::string> hookNames;
    bool hookOnMainThread = false;
    std::atomic<bool> released{false};
    std::optional<bool> result;
};

TEST_F(ResourceInstall, FramesRunWhileInstallsAreHeldAndEventsComeLater) {
    HoldInstalls();
    StartUpdate();
    // All three downloads done and handed over; the frames keep running with nothing reported.
    ASSERT_TRUE(RunUntil([&] { return res->InstallingCount() == 3 && HookNames().size() == 1; }))
        << res->InstallingCount();
    auto frame = Engine::Time::frameCount;
    // Thirty frames pass although the install thread stands still; a frame that waited for it
    // would hang here until the hook's limit.
    for (int i = 0; i < 30; ++i) Frame();
    EXPECT_EQ(Engine::Time::frameCount, frame + 30);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& l) { return l.starts_with("success"); }), 0);
    EXPECT_TRUE(res->IsUpdating());
    EXPECT_FALSE(result.has_value());
    released = true;
    ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, true);
    EXPECT_EQ(res->InstallingCount(), 0u);
    EXPECT_FALSE(res->IsUpdating());
    auto names = HookNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"main.vpk", "sounds.vpk", "texts.en-us.vpk"}));
    {
        std::lock_guard lock(hookMutex);
        EXPECT_FALSE(hookOnMainThread);
    }
    ExpectOnlyWholePackages({"main.vpk", "sounds.vpk", "texts.en-us.vpk"});
    EXPECT_EQ(Load("Sounds/a.ogg").size(), 20000u);
    EXPECT_EQ(Load("Texts/hello.txt"), "Hello");
    auto local = VersionList::Parse(ReadFile(dir / "data" / "local-version-list.json"), "local");
    EXPECT_EQ(local.resources.size(), 3u);
    for (auto& r : local.resources)
        EXPECT_FALSE(std::filesystem::exists(dir / "data" / (r.FileName() + ".z"))) << r.name;
}

TEST_F(ResourceInstall, EachSuccessComesAfterItsDownloadWasReported) {
    // The download manager reports a finished download in the next frame; an install done inside
    // the download's callback reported success before that. Now it comes after.
    std::vector<std::pair<std::string, std::string>> order;  // (kind, installed path)
    events->Subscribe(DownloadSuccessEventArgs::EventId(), EventHandler([&](const Sender&, GameEventArgs& e) {
                          order.emplace_back("download", static_cast<DownloadSuccessEventArgs&>(e).DownloadPath);
                      }));
    events->Subscribe(ResourceUpdateSuccessEventArgs::EventId(), EventHandler([&](const Sender&, GameEventArgs& e) {
                          auto& a = static_cast<ResourceUpdateSuccessEventArgs&>(e);
                          EXPECT_EQ(a.CurrentLength, a.CompressedLength);
                          order.emplace_back("install", a.DownloadPath);
                      }));
    StartUpdate();
    ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, true);
    // Gives the position of an event in order, or order.size() if it is missing. The two ASSERT
    // lines catch the missing case first, since comparing it would mean nothing.
    auto at = [&](const std::string& kind, const std::string& path) {
        return std::find(order.begin(), order.end(), std::pair{kind, path}) - order.begin();
    };
    for (auto& r : published.list.resources) {
        if (r.variant == "ko-kr") continue;
        auto path = (dir / "data" / r.FileName()).string();
        ASSERT_LT(at("download", path), static_cast<long>(order.size())) << path;
        ASSERT_LT(at("install", path), static_cast<long>(order.size())) << path;
        EXPECT_LT(at("download", path), at("install", path)) << path;
    }
}

TEST_F(ResourceInstall, InstallThatCanNotBePutInPlaceIsRetriedThenReported) {
    // The download passed its checks, then the package could not be renamed into place (a
    // directory stands in its way).
    struct Case {
        int damaged;  // attempts whose rename fails
        std::vector<std::string> failures;
        bool ok;
    };
    for (const Case& c : std::vector<Case>{{1, {"failure main 0/2"}, true},
                                           {3, {"failure main 0/2", "failure main 1/2", "failure main 2/2"}, false}}) {
        SCOPED_TRACE(c.damaged);
        // A fresh data directory for each case; with the packages of the first case still there,
        // nothing would need an update.
        std::filesystem::remove_all(dir / "data");
        NewManager();
        ASSERT_TRUE(UpdateList(published));
        ASSERT_EQ(CheckNow().count, 3);
        log.clear();
        result.reset();
        // The hook keeps a share of the counter, because it belongs to the manager, which lives on
        // after this loop pass.
        auto left = std::make_shared<std::atomic<int>>(c.damaged);
        auto data = dir / "data";
        res->SetInstallHookForTests([left, data](const std::string& name, const std::function<bool()>&) {
            if (name != "main.vpk") return;
            std::error_code ec;
            // fetch_sub returns the value before subtracting. With damaged = 1 it gives 1, so the
            // directory is made and the rename fails; the retry gets 0, clears the way and
            // succeeds. With 3 it gives 3, 2 and 1, so the three allowed attempts fail.
            if (left->fetch_sub(1) > 0)
                std::filesystem::create_directories(data / "main.vpk" / "in-the-way", ec);
            else
                std::filesystem::remove_all(data / "main.vpk", ec);
        });
        StartUpdate();
        ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
        EXPECT_EQ(result, c.ok);
        std::vector<std::string> failures;
        for (auto& l : log)
            if (l.starts_with("failure")) failures.push_back(l);
        EXPECT_EQ(failures, c.failures);
        // Each attempt logs a start: 1 failure and 1 success make 2, three failures make 3.
        EXPECT_EQ(std::count(log.begin(), log.end(), "start main"),
                  static_cast<long>(c.failures.size()) + (c.ok ? 1 : 0));
        EXPECT_EQ(std::count(log.begin(), log.end(), "success main"), c.ok ? 1 : 0);
        EXPECT_EQ(std::count(log.begin(), log.end(), "success sounds"), 1);
        // After the failed case the blocking directory is still there. It has to go, because the
        // next check expects no main.vpk at all.
        if (std::filesystem::is_directory(data / "main.vpk")) std::filesystem::remove_all(data / "main.vpk");
        if (c.ok)
            ExpectOnlyWholePackages({"main.vpk", "sounds.vpk", "texts.en-us.vpk"});
        else
            ExpectOnlyWholePackages({"sounds.vpk", "texts.en-us.vpk"});
        EXPECT_FALSE(std::filesystem::exists(data / "main.vpk.z"));
        EXPECT_EQ(res->InstallingCount(), 0u);
    }
}

TEST_F(ResourceInstall, ShutdownFinishesTheInstallUnderWayAndDropsTheRest) {
    HoldInstalls();
    StartUpdate();
    ASSERT_TRUE(RunUntil([&] { return res->InstallingCount() == 3 && HookNames().size() == 1; }));
    // Which package comes first depends on the downloads, so the name is read here and not
    // assumed.
    auto first = HookNames()[0];
    scene.Destroy(resHolder.get());
    scene.FlushDestroyed();  // joins the install thread: the held install finishes, the queued two are dropped
    resHolder.reset();
    res = nullptr;
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(HookNames().size(), 1u);
    ExpectOnlyWholePackages({first});
    // Nothing of this run is recorded: the local list was never written.
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "local-version-list.json"));
    for (int i = 0; i < 5; ++i) Frame();

    // The next run adopts the whole package and fetches the other two.
    log.clear();
    ASSERT_TRUE(NextRun(published));
    EXPECT_EQ(CheckNow().count, 2);
    EXPECT_EQ(UpdateAll(), true);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);  // the list and two packages
    // Cuts off ".vpk", four characters: sounds.vpk becomes "sounds." and must not occur in a path,
    // so the package finished at shutdown is not downloaded again.
    for (auto& r : requests)
        EXPECT_EQ(r.path.find(first.substr(0, first.size() - 4) + "."), std::string::npos) << r.path;
    ExpectOnlyWholePackages({"main.vpk", "sounds.vpk", "texts.en-us.vpk"});
    EXPECT_EQ(Load("Lua/main.lua"), "print('v1')");
}

TEST_F(ResourceInstall, ReportedInstallsAreRecordedWhenShutdownCutsTheListWrite) {
    download->maxConcurrentDownloads = 1;  // main, sounds, texts in turn
    // The last install holds the thread, so the writes of the list queued behind it are dropped.
    std::atomic<bool> held{false};
    // The hook waits for shutdown alone and not for released, so texts can't finish while the old
    // manager lives. held is captured by reference and must outlive that manager.
    res->SetInstallHookForTests([&held](const std::string& name, const std::function<bool()>& stopping) {
        if (name != "texts.en-us.vpk") return;
        held = true;
        EXPECT_TRUE(WaitUntil(stopping, std::chrono::seconds(60)));
    });
    StartUpdate();
    // main and sounds are reported, and texts is inside the hook: from here on nothing more that
    // is queued for the install thread gets done.
    ASSERT_TRUE(RunUntil([&] { return held && std::count(log.begin(), log.end(), "success sounds") == 1; }));
    // Past the list's write interval, so the last write is handed to the held thread.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    ASSERT_TRUE(RunUntil([&] { return std::chrono::steady_clock::now() > until; }));
    // Destroys the old manager, which must still record main and sounds itself, since its queued
    // writes are dropped.
    NewManager();
    auto local = VersionList::Parse(ReadFile(dir / "data" / "local-version-list.json"), "local");
    EXPECT_EQ(local.internalResourceVersion, 1);
    EXPECT_NE(local.Find("main", ""), nullptr);
    EXPECT_NE(local.Find("sounds", ""), nullptr);
    EXPECT_EQ(local.Find("texts", "en-us"), nullptr) << "never reported";
}

TEST_F(ResourceInstall, DestroyedWhileInstallsAreQueuedDoesNotHang) {
    // No hook: the thread races the shutdown. Whatever it finished is whole; the rest is absent.
    StartUpdate();
    // The update may already be over by the first look, so a result counts as well.
    ASSERT_TRUE(RunUntil([&] { return res->InstallingCount() > 0 || result.has_value(); }));
    scene.Destroy(resHolder.get());
    scene.FlushDestroyed();
    resHolder.reset();
    res = nullptr;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir / "data")) {
        EXPECT_NE(e.path().extension(), ".install") << e.path();
        if (e.path().extension() != ".vpk") continue;
        // Takes the file name apart again: the stem texts.en-us stands for name and variant, while
        // the other stems are plain names.
        auto* r = published.list.Find(e.path().stem().string() == "texts.en-us" ? "texts" : e.path().stem().string(),
                                      e.path().stem().string() == "texts.en-us" ? "en-us" : "");
        ASSERT_NE(r, nullptr) << e.path();
        EXPECT_EQ(Crc32(ReadFile(e.path())), r->hash) << e.path();
    }
    NewManager();
    ASSERT_TRUE(UpdateList(published));
    CheckNow();
    EXPECT_EQ(UpdateAll(), true);
    ExpectOnlyWholePackages({"main.vpk", "sounds.vpk", "texts.en-us.vpk"});
}

TEST_F(ResourceInstall, DestroyedWithADownloadInFlightCancelsIt) {
    // The download manager outlives the resource manager: a late answer must reach nothing.
    auto sounds = "/Android/" + published.list.Find("sounds", "")->RemoteName();
    server.SetDelay(sounds, std::chrono::seconds(30));
    StartUpdate();
    auto has = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
    // Waits until the server has the request for sounds and the other two are installed, so
    // exactly one download is open when the manager goes.
    ASSERT_TRUE(RunUntil(
        [&] { return server.RequestCount(sounds) == 1 && has("success main") && has("success texts.en-us"); }));
    EXPECT_EQ(download->WaitingTaskCount() + download->WorkingAgentCount(), 1u);
    scene.Destroy(resHolder.get());
    scene.FlushDestroyed();
    resHolder.reset();
    res = nullptr;
    // Shutdown must take its download out of the download manager, whether it is waiting or
    // working.
    EXPECT_EQ(download->WaitingTaskCount() + download->WorkingAgentCount(), 0u);
    for (int i = 0; i < 10; ++i) Frame();
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(has("success sounds"));
    ExpectOnlyWholePackages({"main.vpk", "texts.en-us.vpk"});

    // Without this the next download of sounds would also wait 30 seconds.
    server.ClearHooks();
    NewManager();
    ASSERT_TRUE(UpdateList(published));
    EXPECT_EQ(CheckNow().count, 1);
    EXPECT_EQ(UpdateAll(), true);
    ExpectOnlyWholePackages({"main.vpk", "sounds.vpk", "texts.en-us.vpk"});
}

TEST(VersionListParse, RefusesNamesLeavingTheDataDirectory) {
    // Four backslashes in C++ are two in the JSON text and one in the parsed name, so that case
    // tries a single backslash between a and b.
    for (std::string name : {"../evil", "/etc/passwd", "a/../../b", "a\\\\b", "", "./x", "a//b"}) {
        auto text = R"({"InternalResourceVersion":1,"Resources":[{"Name":")" + name +
                    R"(","Length":1,"HashCode":1,"CompressedLength":1,"CompressedHashCode":1}]})";
        EXPECT_THROW(VersionList::Parse(text, "list"), VersionListError) << name;
    }
    EXPECT_THROW(
        VersionList::Parse(
            R"({"InternalResourceVersion":1,"Resources":[{"Name":"a","Variant":"../x","Length":1,"HashCode":1,"CompressedLength":1,"CompressedHashCode":1}]})",
            "l"),
        VersionListError);
    EXPECT_THROW(VersionList::Parse(R"({"Resources":[]})", "l"), VersionListError);
    auto ok = VersionList::Parse(
        R"({"InternalResourceVersion":4,"Resources":[{"Name":"ui/atlas","Variant":"en-us","Length":10,"HashCode":4294967295,"CompressedLength":3,"CompressedHashCode":2,"Groups":["ui"]}]})",
        "l");
    ASSERT_EQ(ok.resources.size(), 1u);
    EXPECT_EQ(ok.resources[0].FileName(), "ui/atlas.en-us.vpk");
    // The hash stands in the remote name in hexadecimal: 4294967295 gives ffffffff.
    EXPECT_EQ(ok.resources[0].RemoteName(), "ui/atlas.en-us.ffffffff.vpk.z");
    EXPECT_EQ(VersionList::Parse(ok.ToJson(), "again").resources, ok.resources);
}

TEST(VersionListParse, NumbersAreExactIntegersInTheirRange) {
    auto entry = [](const char* length, const char* hash) {
        return std::string(R"({"InternalResourceVersion":1,"Resources":[{"Name":"a","Length":)") + length +
               R"(,"HashCode":)" + hash + R"(,"CompressedLength":1,"CompressedHashCode":1}]})";
    };
    // 17179869185 is 2 to the 34th plus 1. For the hash, 4294967296 and -2147483649 lie one step
    // outside the unsigned and the signed 32-bit range.
    for (auto [length, hash] : {std::pair{"1.5", "1"},
                                {"1e30", "1"},
                                {"-1", "1"},
                                {"17179869185", "1"},
                                {"1", "4294967296"},
                                {"1", "-2147483649"},
                                {"1", "0.5"},
                                {"1", "1e30"}})
        EXPECT_THROW(VersionList::Parse(entry(length, hash), "l"), VersionListError) << length << " " << hash;
    // A hash code may be written as the CRC's signed or unsigned 32 bits.
    EXPECT_EQ(VersionList::Parse(entry("10", "-1"), "l").resources[0].hash, 0xffffffffu);
    // 1e3 is allowed: what counts is that the value is whole, not how it is written.
    EXPECT_EQ(VersionList::Parse(entry("1e3", "4294967295"), "l").resources[0].length, 1000);
    try {
        // The 300 open brackets are never closed either; the message shows that the depth limit
        // stops the parser before it reaches the end.
        VersionList::Parse(R"({"InternalResourceVersion":1,"Resources":[)" + std::string(300, '[') + "]}", "deep");
        ADD_FAILURE();
    } catch (const VersionListError& e) {
        EXPECT_NE(std::string(e.what()).find("deep: not JSON"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("nesting too deep"), std::string::npos) << e.what();
    }
}

TEST(VersionListInflate, StreamsAndReportsLengthMismatches) {
    const std::string text(100000, 'x');
    const auto z = Deflate(text);
    EXPECT_EQ(Inflate(z, text.size()), text);
    // Too long and too short are told apart in the message. Even 0 announced bytes need a complete
    // stream, as the empty data fails as truncated.
    struct Case {
        std::string data;
        size_t announced;
        const char* error;
    } cases[] = {
        {z, text.size() - 1, "longer than announced"},
        {z, 0, "longer than announced"},
        {z, 2147483647, "shorter than announced (100000 of 2147483647 bytes)"},
        {z.substr(0, z.size() / 2), text.size(), "truncated"},
        {"not zlib at all", 10, "damaged"},
        {"", 0, "truncated"},
        {z, size_t(1) << 32, "out of range"},
    };
    for (auto& c : cases) {
        try {
            Inflate(c.data, c.announced);
            ADD_FAILURE() << c.announced;
        } catch (const VersionListError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // A bomb (256 MiB of zeros in a quarter of a megabyte) stops as soon as it passes the announcement.
    z_stream s{};
    ASSERT_EQ(deflateInit(&s, 9), Z_OK);
    std::string bomb(1 << 20, '\0');
    std::vector<char> zeros(1 << 20, 0);
    s.next_out = reinterpret_cast<Bytef*>(bomb.data());
    s.avail_out = static_cast<uInt>(bomb.size());
    // Each pass feeds 1 MiB, and only the last finishes the stream. The single 1 MiB output buffer
    // is enough because zeros shrink about a thousandfold, to roughly 256 KiB in all.
    for (int i = 0; i < 256; ++i) {
        s.next_in = reinterpret_cast<Bytef*>(zeros.data());
        s.avail_in = static_cast<uInt>(zeros.size());
        ASSERT_EQ(deflate(&s, i == 255 ? Z_FINISH : Z_NO_FLUSH), i == 255 ? Z_STREAM_END : Z_OK);
    }
    bomb.resize(s.total_out);
    deflateEnd(&s);
    EXPECT_THROW(Inflate(bomb, 1000), VersionListError);
}

}  // namespace
}  // namespace Vesk::Test
