/*
 * Runs the resource update against a local web server, from publishing packages to loading an
 * asset out of them. A typical test calls Publish, UpdateList to fetch the version list, CheckNow
 * to compare it with what is installed, and UpdateAll to download the difference, in that order.
 * NewManager stands for a restart of the application: the manager is new, but the data directory
 * stays, so later steps see what earlier ones installed. Tests judge the outcome by the server's
 * request records, the files on disk and the event log. The last test parses version lists without
 * the fixture.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "WebFixture.h"
#include "framework/ResourceComponent.h"
#include "framework/ResourcePackage.h"
#include "framework/ResourcePublisher.h"

namespace Vesk::Test {
namespace {

using namespace Framework;

// The builder writes to a path, so the package passes through a temporary file to become a string.
// The map hands over its entries in name order, whatever order they were listed in.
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
    void SetUp() override {
        // Must come first, since NewManager uses the scene, the directories and the server address
        // of the base fixture.
        WebFixture::SetUp();
        NewManager();
    }
    void NewManager() {
        // The old manager goes before the new one opens the same data directory. The counter in
        // the new object's name keeps names distinct across restarts.
        if (resHolder) scene.Destroy(resHolder.get());
        resHolder = scene.CreateGameObject("Resources" + std::to_string(++managers));
        res = resHolder->AddComponent<ResourceComponent>();
        res->EditorResourceMode = false;
        res->SetResourceMode(ResourceMode::Updatable);
        res->SetReadOnlyPath(dir / "shipped");
        // The writable directory is the same for each manager of a test, and that is what carries
        // installed files and bookkeeping into the next run.
        res->SetReadWritePath(dir / "data");
        res->SetCurrentVariant("en-us");
        res->SetUpdatePrefixUri(Url("/Android/"));
        // Two retries after the first attempt, so a download that keeps failing reports 0/2, 1/2
        // and 2/2.
        res->updateRetryCount = 2;
        Frame();
        // The subscriptions are made again for each manager, yet ChangedAndRemovedResources
        // expects each event once in the log after a restart. Keep one live handler per event if
        // this changes.
        events->Subscribe(ResourceUpdateStartEventArgs::EventId(), EventHandler([this](const Sender&, GameEventArgs& e) {
            log.push_back("start " + static_cast<ResourceUpdateStartEventArgs&>(e).Name);
        }, this));
        events->Subscribe(ResourceUpdateSuccessEventArgs::EventId(), EventHandler([this](const Sender&, GameEventArgs& e) {
            log.push_back("success " + static_cast<ResourceUpdateSuccessEventArgs&>(e).Name);
        }, this));
        events->Subscribe(ResourceUpdateFailureEventArgs::EventId(), EventHandler([this](const Sender&, GameEventArgs& e) {
            auto& f = static_cast<ResourceUpdateFailureEventArgs&>(e);
            log.push_back("failure " + f.Name + " " + std::to_string(f.RetryCount) + "/" + std::to_string(f.TotalRetryCount));
        }, this));
    }
    // The target folder matches the /Android/ prefix the manager downloads from. Publishing again
    // with a higher version goes to the same folder.
    ResourcePublisher::Result Publish(int version, const std::vector<ResourcePublisher::Input>& inputs) {
        return ResourcePublisher::Publish(inputs, version, root / "Android");
    }
    // Four packages, of which an en-us player needs three, since texts exists in two variants.
    // Only sounds belongs to a group. The script is a parameter so that a second version can
    // change main alone.
    std::vector<ResourcePublisher::Input> Base(const std::string& mainScript = "print('v1')") {
        return {{"main", "", {}, Package({{"Lua/main.lua", mainScript}})},
                {"sounds", "", {"audio"}, Package({{"Sounds/a.ogg", MakeContent(20000, 3)}})},
                {"texts", "en-us", {}, Package({{"Texts/hello.txt", "Hello"}})},
                {"texts", "ko-kr", {}, Package({{"Texts/hello.txt", "annyeong"}})}};
    }
    bool UpdateList(const ResourcePublisher::Result& p, std::string* error = nullptr) {
        bool done = false, ok = false;
        // The casts keep the bits of the unsigned hashes, so 0xffffffff arrives as -1. The
        // callbacks hold references to locals, which is why the function waits for done before
        // returning.
        res->UpdateVersionList(static_cast<int>(p.listLength), static_cast<int>(p.listHash), static_cast<int>(p.listZipLength),
                               static_cast<int>(p.listZipHash),
                               {[&](const std::string&, const std::string&) { done = ok = true; },
                                [&](const std::string&, const std::string& e) {
                                    done = true;
                                    if (error) *error = e;
                                }});
        EXPECT_TRUE(RunUntil([&] { return done; }));
        return ok;
    }
    struct Check {
        // The fields start at -1, so a callback that never ran cannot pass for a check that found
        // nothing to do.
        int moved = -1, removed = -1, count = -1;
        int64_t length = -1, zip = -1;
    };
    Check CheckNow() {
        Check c;
        bool done = false;
        res->CheckResources([&](int m, int r, int n, int64_t l, int64_t z) {
            c = {m, r, n, l, z};
            done = true;
        });
        EXPECT_TRUE(RunUntil([&] { return done; }));
        return c;
    }
    // An empty optional means the update never reported an end, false that it ended with failures.
    // The empty group name stands for all resources.
    std::optional<bool> UpdateAll(const std::string& group = "") {
        std::optional<bool> result;
        res->UpdateResources(group, [&](const std::string& g, bool ok) {
            EXPECT_EQ(g, group);
            result = ok;
        });
        EXPECT_TRUE(RunUntil([&] { return result.has_value(); }));
        return result;
    }
    std::string Load(const std::string& asset) {
        // The starting text tells a load that never answered apart from one that failed, whose
        // message replaces it. Either way a comparison with the expected content fails with a
        // readable reason.
        std::string text = "<none>";
        res->LoadAsset(asset, {[&](const std::string&, const Asset& a, float, const std::any&) { text = std::string(a.Text()); },
                               [&](const std::string&, LoadResourceStatus, const std::string& m, const std::any&) { text = "<failed: " + m + ">"; },
                               {}});
        Frame();
        Frame();
        return text;
    }

    std::shared_ptr<Engine::GameObject> resHolder;
    // Belongs to the object in resHolder and is replaced by NewManager, so a copy of this pointer
    // must not be kept across a restart.
    ResourceComponent* res = nullptr;
    int managers = 0;
    // Grows across restarts within a test; clear it before comparing the whole list.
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
    // The expected totals come from the published list, leaving out the variant this player does
    // not use. The check reports the unpacked length before the compressed one.
    int64_t zip = 0, len = 0;
    for (auto& r : p.list.resources)
        if (r.variant != "ko-kr") zip += r.compressedLength, len += r.length;
    EXPECT_EQ(c.zip, zip);
    EXPECT_EQ(c.length, len);
    EXPECT_EQ(UpdateAll(), true);
    EXPECT_EQ(std::count(log.begin(), log.end(), "success texts.en-us"), 1);
    // The path is accepted with the Assets/BundleResources/ prefix and, as below, without it.
    EXPECT_EQ(Load("Assets/BundleResources/Lua/main.lua"), "print('v1')");
    EXPECT_EQ(Load("Texts/hello.txt"), "Hello");
    // The compressed download must not remain beside the unpacked package.
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "main.vpk.z"));

    // The next run: nothing to download.
    server.ClearRecords();
    NewManager();
    ASSERT_TRUE(UpdateList(p));
    c = CheckNow();
    EXPECT_EQ(c.count, 0);
    EXPECT_EQ(Load("Lua/main.lua"), "print('v1')");
    EXPECT_EQ(server.Requests().size(), 1u) << "only the version list";
}

TEST_F(ResourceUpdate, ChangedAndRemovedResources) {
    ASSERT_TRUE(UpdateList(Publish(1, Base())));
    CheckNow();
    ASSERT_EQ(UpdateAll(), true);
    auto inputs = Base("print('v2')");
    // Index 1 is sounds in the order Base returns.
    inputs.erase(inputs.begin() + 1);  // sounds are gone
    auto p2 = Publish(2, inputs);
    server.ClearRecords();
    log.clear();
    NewManager();
    // The new manager knows version 1 from the data directory, so 2 counts as new even before a
    // list is fetched.
    EXPECT_EQ(res->CheckVersionList(2), ResourceComponent::CheckVersionListResult::NeedUpdate);
    ASSERT_TRUE(UpdateList(p2));
    auto c = CheckNow();
    // Only main changed; texts keeps its content and is not fetched again. The file of the dropped
    // resource is already gone after the check, before an update starts.
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.removed, 1);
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
    // One damaged answer, then good ones. The first failure is reported with retry count 0, and
    // the retry succeeds.
    server.CorruptNext(mainRemote, 1);
    EXPECT_EQ(UpdateAll(), true);
    EXPECT_EQ(std::count(log.begin(), log.end(), "failure main 0/2"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "success main"), 1);

    // Every attempt corrupt: a final failure, and the old file stays untouched.
    auto p2 = Publish(2, Base("print('v2')"));
    NewManager();
    ASSERT_TRUE(UpdateList(p2));
    CheckNow();
    // Read after the check and before the update, so the comparison at the end shows that the
    // failed attempts left the installed version 1 alone.
    auto before = ReadFile(dir / "data" / "main.vpk");
    // 100 exceeds the three attempts the manager makes, so none of them gets good data.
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
    // Brought to the listed length, so a length check passes and just the content hash can tell
    // the difference.
    wrong.resize(static_cast<size_t>(main->length), ' ');
    auto z = Deflate(wrong);
    VersionList list = p.list;
    // The compressed length and hash are made to match the replaced file, which lets the download
    // itself verify. The hash of the unpacked content stays as listed, and the refusal must come
    // from there.
    for (auto& r : list.resources)
        if (r.name == "main") r.compressedLength = static_cast<int64_t>(z.size()), r.compressedHash = Crc32(z);
    WriteFile("Android/" + main->RemoteName(), z);
    // Editing the list changes its own text, so its length, hash and remote name have to be worked
    // out anew. Otherwise the list would be refused before main is ever fetched.
    auto text = list.ToJson();
    auto zl = Deflate(text);
    WriteFile("Android/" + VersionList::RemoteName(Crc32(text)), zl);
    bool failed = false;
    res->UpdateVersionList(static_cast<int>(text.size()), static_cast<int>(Crc32(text)), static_cast<int>(zl.size()),
                           static_cast<int>(Crc32(zl)), {[](auto&, auto&) {}, [&](auto&, auto&) { failed = true; }});
    // Waits for either outcome, so a refused list ends the wait at once and is reported by the
    // next line.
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
    // One row announces a wrong hash, the other a wrong length, while the compressed values stay
    // right. The compressed file thus verifies and the mismatch appears after unpacking.
    for (const Case& c : std::vector<Case>{{p.listLength, p.listHash + 1, p.listZipLength, p.listZipHash},
                                           {p.listLength + 1, p.listHash, p.listZipLength, p.listZipHash}}) {
        // The remote name follows the announced hash: serve the real file under it too.
        auto bytes = ReadFile(root / "Android" / VersionList::RemoteName(p.listHash));
        WriteFile("Android/" + VersionList::RemoteName(c.hash), bytes);
        std::string error;
        bool done = false, ok = false;
        res->UpdateVersionList(int(c.length), int(c.hash), int(c.zip), int(c.zipHash),
                               {[&](auto&, auto&) { done = ok = true; }, [&](auto&, const std::string& e) { done = true; error = e; }});
        ASSERT_TRUE(RunUntil([&] { return done; }));
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find("Version list is invalid"), std::string::npos) << error;
        // A refused list must not be adopted even in part: the version stays at -1, as with no
        // list at all.
        EXPECT_EQ(res->GetInternalResourceVersion(), -1);
    }
}

TEST_F(ResourceUpdate, MinusOneTakesStoredThenPackagedList) {
    std::string error;
    // After the casts in UpdateList the four numbers are all -1, which asks for a local list.
    // Nothing is stored or shipped yet, so the call fails.
    ASSERT_FALSE(UpdateList({{}, "", -1, 0xffffffffu, -1, 0xffffffffu, {}}, &error));
    EXPECT_NE(error.find("No version list is stored or packaged."), std::string::npos);
    // A packaged list whose packages ship with the application: nothing is downloaded.
    auto shipped = ResourcePublisher::Publish(Base(), 5, dir / "pub");
    std::filesystem::create_directories(dir / "shipped");
    for (auto& in : Base()) {
        // Shipped packages use the plain file name without a hash: texts in en-us becomes
        // texts.en-us.vpk.
        auto name = in.variant.empty() ? in.name + ".vpk" : in.name + "." + in.variant + ".vpk";
        TempDir t;
        std::ofstream(dir / "shipped" / name, std::ios::binary) << in.package;
    }
    std::ofstream(dir / "shipped" / "version-list.json") << shipped.listText;
    ASSERT_TRUE(UpdateList({{}, "", -1, 0xffffffffu, -1, 0xffffffffu, {}}));
    EXPECT_EQ(res->GetInternalResourceVersion(), 5);
    auto c = CheckNow();
    EXPECT_EQ(c.count, 0);
    // The three packages for this player are counted as moved and not as waiting for download;
    // ko-kr is again left out.
    EXPECT_EQ(c.moved, 3);
    EXPECT_EQ(Load("Texts/hello.txt"), "Hello");
    EXPECT_EQ(server.TotalRequestCount(), 0);
}

TEST_F(ResourceUpdate, InterruptedUpdateResumesWithOnlyWhatIsMissing) {
    auto p = Publish(3, Base());
    ASSERT_TRUE(UpdateList(p));
    CheckNow();
    auto sounds = "/Android/" + p.list.Find("sounds", "")->RemoteName();
    // The failure has to outlast the retries for the update to end with false. It affects sounds
    // alone, so main and texts are installed.
    server.FailNext(sounds, 503, -1);
    EXPECT_EQ(UpdateAll(), false);
    // The next run finds two resources installed.
    server.ClearHooks();
    server.ClearRecords();
    NewManager();
    ASSERT_TRUE(UpdateList(p));
    auto c = CheckNow();
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(UpdateAll(), true);
    auto requests = server.Requests();
    // One request for the version list and one for sounds; another request would mean that
    // installed files were fetched again.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, sounds);
}

TEST_F(ResourceUpdate, UnrecordedInstallsAreAdoptedOnlyWhenTheyVerify) {
    auto p = Publish(1, Base());
    ASSERT_TRUE(UpdateList(p));
    CheckNow();
    ASSERT_EQ(UpdateAll(), true);
    // As if the run had been killed before it wrote its bookkeeping, and one file was damaged.
    std::filesystem::remove(dir / "data" / "local-version-list.json");
    auto damaged = ReadFile(dir / "data" / "sounds.vpk");
    // Flipping one bit keeps the file length, so the damage can be found only by checking the
    // content.
    damaged[damaged.size() / 2] ^= 1;
    std::ofstream(dir / "data" / "sounds.vpk", std::ios::binary) << damaged;
    server.ClearRecords();
    NewManager();
    ASSERT_TRUE(UpdateList(p));
    auto c = CheckNow();
    // The two intact files are accepted from their content although no record of them is left; the
    // damaged one is fetched again.
    EXPECT_EQ(c.count, 1);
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
    // A group update leaves the other resources, main and texts, waiting. The update without a
    // group then takes them.
    EXPECT_EQ(res->UpdateWaitingCount(), 2u);
    EXPECT_EQ(UpdateAll(), true);
    EXPECT_EQ(Load("Sounds/a.ogg").size(), 20000u);
}

TEST(VersionListParse, RefusesNamesLeavingTheDataDirectory) {
    // Covers parent steps at the start and in the middle, absolute paths, empty and dot segments,
    // and backslashes. The four backslashes in the source become two in the JSON text and one in
    // the parsed name.
    for (std::string name : {"../evil", "/etc/passwd", "a/../../b", "a\\\\b", "", "./x", "a//b"}) {
        auto text = R"({"InternalResourceVersion":1,"Resources":[{"Name":")" + name +
                    R"(","Length":1,"HashCode":1,"CompressedLength":1,"CompressedHashCode":1}]})";
        EXPECT_THROW(VersionList::Parse(text, "list"), VersionListError) << name;
    }
    // The variant becomes part of the file name too, so it is held to the same rule.
    EXPECT_THROW(VersionList::Parse(R"({"InternalResourceVersion":1,"Resources":[{"Name":"a","Variant":"../x","Length":1,"HashCode":1,"CompressedLength":1,"CompressedHashCode":1}]})", "l"),
                 VersionListError);
    // A list without its version number is refused even when it names no resources.
    EXPECT_THROW(VersionList::Parse(R"({"Resources":[]})", "l"), VersionListError);
    // The hash 4294967295 needs all 32 unsigned bits and appears as ffffffff in the remote name,
    // which also carries the variant. A slash inside the name is allowed.
    auto ok = VersionList::Parse(R"({"InternalResourceVersion":4,"Resources":[{"Name":"ui/atlas","Variant":"en-us","Length":10,"HashCode":4294967295,"CompressedLength":3,"CompressedHashCode":2,"Groups":["ui"]}]})", "l");
    ASSERT_EQ(ok.resources.size(), 1u);
    EXPECT_EQ(ok.resources[0].FileName(), "ui/atlas.en-us.vpk");
    EXPECT_EQ(ok.resources[0].RemoteName(), "ui/atlas.en-us.ffffffff.vpk.z");
    // Writing the list and reading it again must keep each resource as it was, including the large
    // hash and the groups.
    EXPECT_EQ(VersionList::Parse(ok.ToJson(), "again").resources, ok.resources);
}

}  // namespace
}  // namespace Vesk::Test
