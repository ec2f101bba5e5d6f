// Updatable resource mode end to end: the real binary against an HTTP dev server started here.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>

#include "app/dev/HttpDevServer.h"
#include "framework/Url.h"
#include "framework/VersionList.h"
#include "support/Support.h"

namespace {

using Vesk::Test::ReadFile;
using Vesk::Test::RunVesk;
using Vesk::Test::TempDir;

bool Has(const std::string& out, const std::string& what) { return out.find(what) != std::string::npos; }

// Counts matches that do not overlap, as the search resumes behind each hit. `what` must not be
// empty, because its length is what moves the search forward.
size_t Count(const std::string& out, const std::string& what) {
    size_t n = 0;
    for (auto at = out.find(what); at != std::string::npos; at = out.find(what, at + what.size())) ++n;
    return n;
}

// The tag in the output tells which published script really ran. Quitting from ClientInit ends a
// successful run early, long before its time limit; "ClientInit" in the output therefore means
// that the whole chain up to the game was passed.
std::string MainScript(const std::string& tag) {
    return "print('main " + tag + " runs')\nfunction ClientInit() print('ClientInit " + tag +
           "') Vesk.Game.Quit() end\n";
}

// Plays both sides of an update within one temporary directory. product/ holds the sources,
// build-resources turns them into out/, the server hands out/ to the client, and the client
// installs into data/. A test changes the sources or the server's behaviour, calls Run and then
// looks at the log, the installed files and the requests the server recorded. Each test gets its
// own fixture, but within a test the data directory, the records and the hooks last from run to
// run until they are cleared.
class Upd : public ::testing::Test {
protected:
    // The server has to start first: port 0 lets the system pick a free port, and the resulting
    // address goes into sdk.json and into the published version answer. A fatal failure here keeps
    // the test body from running.
    void SetUp() override {
        std::filesystem::create_directories(Out());
        port = server.Start(0, Out());
        ASSERT_NE(port, 0);
        Write("product.json", R"({"resourceMode": "updatable"})");
        Write("BuildInfo.json", R"({"GameVersion": "1.2.0", "InternalGameVersion": 1, "GameResourceName": "updgame"})");
        Write("sdk.json",
              nlohmann::json{{"info", {{"KEL_GAME_AUTHURL", server.BaseUrl()}, {"KEL_GAME_CHANNEL", "dev"}}}}.dump());
        // These four files under Product/ are published as three resources, the number the first
        // run expects to download.
        Write("Product/Lua/game_lua/vesk_lua/main.lua", MainScript("v1"));
        Write("Product/Lua/game_lua/util.lua", "return 1\n");
        Write("Product/Sounds/theme.ogg", std::string(50000, 'x'));
        Write("Product/Textures/a.png", "png");
        Publish();
    }
    void TearDown() override { server.Stop(); }

    std::filesystem::path Product() const { return dir / "product"; }
    std::filesystem::path Out() const { return dir / "out"; }
    std::filesystem::path Data() const { return dir / "data"; }
    // Changes the sources only. The client sees the new content after the next Publish.
    void Write(const std::string& rel, const std::string& text) const { dir.Write("product/" + rel, text); }
    // Fails the test when the build fails, but ASSERT leaves only this function, so a test that
    // calls it goes on with its next statement.
    void Publish() {
        auto r = RunVesk({"build-resources", Product().string(), Out().string(), "--update-url", server.BaseUrl()});
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    // Every call uses the same data directory, so a second call acts as the next launch of an
    // installed game. `seconds` limits runs that do not quit by themselves, and `answer` is given
    // to the dialogs that come up. Extra options go at the end of the command line.
    Vesk::Test::ProcessResult Run(std::vector<std::string> extra = {}, const std::string& seconds = "40",
                                  const std::string& answer = "cancel") {
        std::vector<std::string> args{"run",   Product().string(), "--data-dir", Data().string(), "--seconds",
                                      seconds, "--answer-dialogs", answer};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunVesk(args);
    }
    // Requests of resource packages, by remote file name.
    std::vector<std::string> PackageRequests() const {
        // Keeps the order of the server's records and keeps duplicates, so a retried package is
        // listed once for each request.
        std::vector<std::string> out;
        for (auto& r : server.Requests())
            if (r.method == "GET" && r.path.find(".vpk.z") != std::string::npos) out.push_back(r.path);
        return out;
    }
    // Parsed afresh from the output directory on each call, so the result describes the latest
    // Publish.
    Vesk::Framework::VersionList List() const {
        return Vesk::Framework::VersionList::Parse(ReadFile(Out() / "Windows" / "version-list.json"), "list");
    }
    // `name` must be in the published list, since the result of Find is used without a test. Call
    // it after the Publish whose files are meant, because the remote name comes from the current
    // list.
    std::string RemotePath(const std::string& name) const { return "/Windows/" + List().Find(name, "")->RemoteName(); }

    // Rewrites the published version answer with `patch` merged over it.
    void PatchAnswer(const nlohmann::json& patch) const {
        // Follows JSON merge patch: keys in the patch replace or add, and the other keys stay. It
        // starts from the file on disk, so successive patches add up unless the original answer is
        // written back in between.
        auto j = nlohmann::json::parse(ReadFile(Out() / "version.json"));
        j.merge_patch(patch);
        dir.Write("out/version.json", j.dump());
    }
    // The list's remote name is built from the hash code in the version answer, so this has to be
    // read while that answer is still intact.
    std::string VersionListPath() const {
        auto j = nlohmann::json::parse(ReadFile(Out() / "version.json"));
        return "/Windows/" + Vesk::Framework::VersionList::RemoteName(j["VersionListHashCode"].get<int>());
    }
    // Other methods on the same path are left out; each comparison adds 1 or 0.
    int GetCount(const std::string& path) const {
        int n = 0;
        for (auto& r : server.Requests(path)) n += r.method == "GET";
        return n;
    }

    // Members are destroyed in reverse order, so the server goes away before the directory it
    // serves from.
    TempDir dir;
    Vesk::Dev::HttpDevServer server;
    uint16_t port = 0;
};

TEST_F(Upd, FirstRunDownloadsAllSecondNothingChangedScriptOnlyItsResource) {
    auto r = Run();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Updatable resource mode detected.")) << r.output;
    EXPECT_TRUE(Has(r.output, "Check resources complete, '3' resources need to update")) << r.output;
    EXPECT_TRUE(Has(r.output, "Update resources complete with no errors.")) << r.output;
    EXPECT_TRUE(Has(r.output, "ClientInit v1")) << r.output;
    EXPECT_EQ(PackageRequests().size(), 3u);

    // Without clearing, the three downloads of the first run would still be in the records and the
    // empty list expected below could not hold.
    server.ClearRecords();
    r = Run();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Check resources complete, '0' resources need to update")) << r.output;
    EXPECT_TRUE(Has(r.output, "ClientInit v1"));
    EXPECT_TRUE(PackageRequests().empty());
    // Even with nothing to download, the client asks the version server once per launch.
    EXPECT_EQ(server.RequestCount("/game/resources/app"), 1);

    // Only the main script changes, so the other two resources keep their content and must not be
    // fetched again.
    Write("Product/Lua/game_lua/vesk_lua/main.lua", MainScript("v2"));
    Publish();
    server.ClearRecords();
    r = Run();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Check resources complete, '1' resources need to update")) << r.output;
    // The path is looked up after the second Publish and compared with the whole list, which rules
    // out a repeated request as well as one for another resource.
    EXPECT_EQ(PackageRequests(), std::vector<std::string>{RemotePath("main")});
    EXPECT_TRUE(Has(r.output, "ClientInit v2")) << r.output;
    // The analytics reports of that run: start, update needed, update complete.
    auto reports = server.RequestBodies("/trak/applaunch/flow");
    ASSERT_EQ(reports.size(), 3u);
    // The report is JSON inside a form: decoding the body gives the fields, and the value of the
    // first one is parsed.
    auto last = nlohmann::json::parse(Vesk::Framework::Utility::Url::DecodeForm(reports[2])[0].second);
    EXPECT_EQ(last["resource_update_state"], 1);
    EXPECT_EQ(last["app_first_start"], 2);
}

// Scripts published encrypted with the product's key boot; without a key nothing is published.
// (The loader reads the AES form; the XOR form is for scripts' own use.)
TEST_F(Upd, EncryptedScriptsArePublishedAndBoot) {
    for (const char* mode : {"aes"}) {
        // Removing the settings makes sure that the first build has no key, whatever an earlier
        // pass of the loop left behind.
        std::filesystem::remove(Product() / "BuildSettings.json");
        auto r = RunVesk({"build-resources", Product().string(), Out().string(), "--update-url", server.BaseUrl(),
                          "--encrypt", mode});
        EXPECT_EQ(r.exitCode, 3) << r.output;
        EXPECT_TRUE(Has(r.output, "needs a script key")) << r.output;

        Write("BuildSettings.json", R"({"ABPassWord": "k3y-0f-16-chars!"})");
        // SetUp has already published a plain v1, so a new tag is needed to tell that the
        // encrypted script is the one that booted.
        Write("Product/Lua/game_lua/vesk_lua/main.lua", MainScript(std::string("sealed ") + mode));
        r = RunVesk({"build-resources", Product().string(), Out().string(), "--update-url", server.BaseUrl(),
                     "--encrypt", mode});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        r = Run();
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(Has(r.output, std::string("ClientInit sealed ") + mode)) << r.output;
    }
}

TEST_F(Upd, CorruptDownloadIsRetriedThenEndsInTheFailureDialog) {
    // One damaged answer costs one attempt. The failure is logged with retry count 0, and the next
    // request gets the intact package.
    server.CorruptNext(RemotePath("Sounds"), 1);
    auto r = Run();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Update resource 'Sounds' failure from")) << r.output;
    EXPECT_TRUE(Has(r.output, "retry count '0'.")) << r.output;
    EXPECT_TRUE(Has(r.output, "Update resource 'Sounds' success.")) << r.output;
    EXPECT_TRUE(Has(r.output, "ClientInit v1"));

    // Sounds is installed by now, so the data directory must go or the second run would have
    // nothing to download.
    std::filesystem::remove_all(Data());
    // 100 is far more than the attempts made for one resource, so no retry can succeed in this
    // run.
    server.CorruptNext(RemotePath("Sounds"), 100);
    r = Run();
    EXPECT_TRUE(Has(r.output, "Update resources complete with errors.")) << r.output;
    EXPECT_TRUE(Has(r.output, "UpdateResource.FailureTitle")) << r.output;
    EXPECT_FALSE(Has(r.output, "ClientInit v1"));
    // A damaged package must not be left under its installed name, where a later launch could take
    // it for a finished one.
    EXPECT_FALSE(std::filesystem::exists(Data() / "Sounds.vpk"));
}

// Retries of one resource run out (one attempt and three retries, all corrupted): the failure
// dialog's retry button restarts the chain at splash, and the second pass installs the resource.
TEST_F(Upd, RetryAfterTheUpdateFailureRestartsAtSplash) {
    // Four damaged answers use up exactly one pass, so the fifth request, made after the restart,
    // is the first to succeed. With three, the last retry would succeed and no dialog would
    // appear.
    server.CorruptNext(RemotePath("Sounds"), 4);
    // "confirm" presses the retry button, where the default "cancel" would not. The debug level
    // goes with the "Enter procedure" lines counted below.
    auto r = Run({"--log-level", "debug"}, "40", "confirm");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto failed = r.output.find("Update resources complete with errors.");
    ASSERT_NE(failed, std::string::npos) << r.output;
    EXPECT_EQ(Count(r.output, "Enter procedure 'ProcedureSplash'"), 2u) << r.output;
    // The last entry into splash must come after the failure, which shows that the dialog caused
    // the restart.
    EXPECT_GT(r.output.rfind("Enter procedure 'ProcedureSplash'"), failed) << r.output;
    EXPECT_TRUE(Has(r.output, "Update resource 'Sounds' success.")) << r.output;
    EXPECT_TRUE(Has(r.output, "ClientInit v1")) << r.output;
    EXPECT_TRUE(std::filesystem::exists(Data() / "Sounds.vpk"));
}

TEST_F(Upd, KilledRunResumesWithoutDownloadingWhatWasInstalled) {
    // Sounds answer slowly, so the kill lands while they are being fetched.
    server.SetDelay(RemotePath("Sounds"), std::chrono::seconds(30));
    // SIGKILL cannot be caught, so the program has no chance to save anything on its way out. What
    // the next run finds is what was on disk when 'main' was reported as installed.
    auto r = Vesk::Test::RunVeskAndSignal({"run", Product().string(), "--data-dir", Data().string(), "--seconds", "60"},
                                          "Update resource 'main' success.", SIGKILL);
    EXPECT_TRUE(Has(r.output, "Update resource 'main' success.")) << r.output;
    EXPECT_FALSE(Has(r.output, "ClientInit"));
    // The 30 second delay has to go, or it would use up most of the next run's 40 seconds. The
    // records are cleared so that the killed run's download of 'main' is not counted against the
    // resumed one.
    server.ClearHooks();
    server.ClearRecords();
    r = Run();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "ClientInit v1")) << r.output;
    auto requests = PackageRequests();
    // Textures is left out of the checks, because whether it was installed before the kill depends
    // on timing.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), RemotePath("main")), 0) << r.output;
    // At least once: the killed run's pending request may still reach the server's records.
    EXPECT_GE(std::count(requests.begin(), requests.end(), RemotePath("Sounds")), 1);
}

TEST_F(Upd, RequestFormAsTheServerReceivedIt) {
    // The name holds an apostrophe, spaces and a letter outside ASCII, so each kind of escaping
    // shows up in the body.
    auto r = Run({"--device", "deviceName=Ana's Phone Ü", "--device", "deviceModel=Pixel 7"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto requests = server.Requests("/game/resources/app");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
    // The apostrophe becomes %27 and then %2527, a space %20 and then %2520, and Ü, two bytes in
    // UTF-8, %C3%9C and then %25C3%259C. The ampersands in the search text tie it to one complete
    // field.
    const auto& body = requests[0].body;
    // Escaped once by the host, once more by the form encoding.
    EXPECT_TRUE(Has(body, "&DeviceName=Ana%2527s%2520Phone%2520%25C3%259C&")) << body;
    // Decoding the form removes one of the two layers, so the values compared below still carry
    // the host's escapes, such as "Pixel%207".
    auto fields = Vesk::Framework::Utility::Url::DecodeForm(body);
    std::vector<std::string> names;
    for (auto& [k, v] : fields) names.push_back(k);
    // Compares vectors, so the order of the fields matters as well as their names.
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  "DeviceId",     "DeviceName",      "DeviceModel",       "ProcessorType",    "ProcessorCount",
                  "MemorySize",   "OperatingSystem", "IOSGeneration",     "IOSSystemVersion", "IOSVendorIdentifier",
                  "Language",     "VantorVersion",   "InstallMode",       "SandboxType",      "ScreenWidth",
                  "ScreenHeight", "ScreenDPI",       "ScreenOrientation", "ScreenResolution", "UseWifi",
                  "name",         "Platform",        "GameVersion"}));
    // The map loses the order and any duplicates, hence the check of the names before it. Indexing
    // a missing key yields an empty string, so it is also the name check that proves that
    // IOSGeneration was sent.
    std::map<std::string, std::string> f(fields.begin(), fields.end());
    EXPECT_EQ(f["DeviceModel"], "Pixel%207");
    // Decoded once more this reads "1920 x 1080 @ 60Hz".
    EXPECT_EQ(f["ScreenResolution"], "1920%20x%201080%20%40%2060Hz");
    EXPECT_EQ(f["UseWifi"], "True");
    EXPECT_EQ(f["name"], "updgame");
    EXPECT_EQ(f["Platform"], "Windows");
    EXPECT_EQ(f["GameVersion"], "1.2.0");
    EXPECT_EQ(f["IOSGeneration"], "");
    EXPECT_EQ(f["Language"], "English");
}

TEST_F(Upd, FailedVersionRequestRetriesTheWholeChainFromSplash) {
    // Only the first version request fails. The confirmed dialog leads to a second one, which
    // explains the two requests and the two entries into splash expected below.
    server.FailNext("/game/resources/app", 503, 1);
    auto r = Run({"--log-level", "debug"}, "40", "confirm");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Count(r.output, "获取更新资源版本http请求失败,Check version failure, error message '"), 1u) << r.output;
    auto dialog = r.output.find("Dialog: <NoKey>NetworkFailed.Title");
    ASSERT_NE(dialog, std::string::npos) << r.output;
    EXPECT_EQ(Count(r.output, "Enter procedure 'ProcedureSplash'"), 2u) << r.output;
    // Places the second splash after the dialog, so the restart is the answer to it and not an
    // earlier repeat.
    EXPECT_GT(r.output.rfind("Enter procedure 'ProcedureSplash'"), dialog);
    EXPECT_EQ(server.RequestCount("/game/resources/app"), 2);
    EXPECT_TRUE(Has(r.output, "ClientInit v1")) << r.output;
}

// What the chain does with answers of the version server other than a plain "up to date".
TEST_F(Upd, VersionAnswers) {
    // Both values are taken before any case overwrites the answer: the text to restore it from,
    // and the list path to count downloads on.
    const std::string published = ReadFile(Out() / "version.json");
    const std::string listPath = VersionListPath();
    // The reason of a failure shows only through the message text.
    Write("Dictionary.xml", R"(<Dictionaries><Dictionary Language="English">
        <String Key="UpdateResource.FailureMsg" Value="Update failed: {0}"/></Dictionary></Dictionaries>)");
    // Its presence shows that a button really quit the game. Cases that neither boot nor quit list
    // it, or leave it out, to tell a waiting chain from an ended one.
    const std::string kQuit = "Shutdown Game Framework (2)";
    // Logged with a local path, this message shows that the list kept from an earlier run was used
    // instead of a download.
    const std::string storedList =
        "Update version list from '" + (Data() / "version-list.json").string() + "' success.";
    // One answer of the version server and what the log must show for it. `present` and `absent`
    // hold plain substrings of the output.
    struct Case {
        const char* name;
        // When this is not empty the patch is ignored; otherwise the patch is merged over the
        // published answer.
        std::string answer;  // replaces the answer when set
        nlohmann::json patch;
        bool storedListFirst;  // a first normal run stores the version list
        std::string dialogAnswer;
        std::vector<std::string> present;
        std::vector<std::string> absent;
        // Expected GET requests for the version list; a negative number skips the check. The last
        // case uses -1 because the chain goes on while the dialog is open, so the quit may come
        // before or after the download.
        int listDownloads;
    };
    const std::vector<Case> cases = {
        {"not json",
         "<html>busy</html>",
         {},
         false,
         "cancel",
         {"Parse VersionInfo failure."},
         {"Latest game version is", "Dialog:", "ClientInit", kQuit},
         0},
        {"forced update, update button",
         "",
         {{"ForceGameUpdate", true}, {"AndroidAppUrl", "http://store.example/app"}},
         false,
         "confirm",
         {"Dialog: <NoKey>ForceUpdate.Title", "OpenURL (not opened on this platform): http://store.example/app"},
         {"ClientInit", kQuit, "Enter procedure 'ProcedureUpdateVersion'", "Enter procedure 'ProcedureCheckResources'"},
         0},
        {"forced update, quit button",
         "",
         {{"ForceGameUpdate", true}, {"AndroidAppUrl", "http://store.example/app"}},
         false,
         "cancel",
         {"Dialog: <NoKey>ForceUpdate.Title", kQuit},
         {"ClientInit", "OpenURL"},
         0},
        {"game version -1",
         "",
         {{"InternalGameVersion", -1}},
         true,
         "cancel",
         {"Enter procedure 'ProcedureUpdateVersion'", storedList, "ClientInit v1"},
         {"Dialog:"},
         0},
        {"game version 1 without resource version",
         "",
         {{"InternalGameVersion", 1}, {"InternalResourceVersion", 0}},
         true,
         "cancel",
         {"Enter procedure 'ProcedureUpdateVersion'", storedList, "ClientInit v1"},
         {"Dialog:"},
         0},
        // The only button quits, but the chain does not wait for it.
        {"no resource version",
         "",
         {{"InternalGameVersion", 2}, {"InternalResourceVersion", 0}},
         true,
         "cancel",
         {"Dialog: <NoKey>NetworkFailed.Title", "Update failed: 游戏没有配置资源版本",
          "Enter procedure 'ProcedureUpdateVersion'", "ClientInit v1"},
         {storedList},
         1},
        {"no resource version, quit button",
         "",
         {{"InternalGameVersion", 2}, {"InternalResourceVersion", 0}},
         true,
         "confirm",
         {"Update failed: 游戏没有配置资源版本", kQuit},
         {"ClientInit"},
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts as a fresh install with the published answer restored, since patches
        // would otherwise pile up from case to case.
        std::filesystem::remove_all(Data());
        dir.Write("out/version.json", published);
        // This run sees the unpatched answer and leaves a complete installation with its version
        // list, which the patched run can then fall back on.
        if (c.storedListFirst) {
            ASSERT_EQ(Run().exitCode, 0);
        }
        if (!c.answer.empty())
            dir.Write("out/version.json", c.answer);
        else
            PatchAnswer(c.patch);
        // Has to follow the preparing run, whose version request and list download would otherwise
        // be counted too.
        server.ClearRecords();
        // Ten seconds bound the cases in which the game neither boots nor quits, such as the
        // unreadable answer.
        auto r = Run({"--log-level", "debug"}, "10", c.dialogAnswer);
        for (auto& p : c.present) EXPECT_TRUE(Has(r.output, p)) << p << "\n" << r.output;
        for (auto& a : c.absent) EXPECT_FALSE(Has(r.output, a)) << a << "\n" << r.output;
        EXPECT_EQ(server.RequestCount("/game/resources/app"), 1);
        if (c.listDownloads >= 0) {
            EXPECT_EQ(GetCount(listPath), c.listDownloads);
        }
    }
}

// Both resource-update reports go out after the chain has moved on.
TEST_F(Upd, ResourceUpdateReportsFollowTheChangeOfState) {
    const std::string report = "app flow trak host:";
    struct Case {
        const char* name;
        const char* next;  // the procedure after the version check
        int state;         // of the report that follows it
    };
    // The order matters: both cases share the data directory, and the second finds nothing changed
    // because the first has installed everything.
    for (const Case& c :
         {Case{"first run", "ProcedureUpdateVersion", -1}, Case{"nothing changed", "ProcedureCheckResources", 3}}) {
        SCOPED_TRACE(c.name);
        server.ClearRecords();
        auto r = Run({"--log-level", "debug"});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        auto answer = r.output.find("Latest game version is");
        ASSERT_NE(answer, std::string::npos) << r.output;
        // Searching from the answer skips procedures entered and reports sent earlier, such as the
        // start report. The first report after the answer must then come later than the change of
        // procedure.
        auto enter = r.output.find(std::string("Enter procedure '") + c.next + "'", answer);
        ASSERT_NE(enter, std::string::npos) << r.output;
        EXPECT_GT(r.output.find(report, answer), enter) << r.output;
        // A multiset keeps equal states apart. In the first run -1 is sent twice, at the start and
        // when the update is found to be needed; in the second run the update's report carries 3
        // and is counted once.
        std::multiset<int> states;
        for (auto& body : server.RequestBodies("/trak/applaunch/flow"))
            states.insert(nlohmann::json::parse(
                              Vesk::Framework::Utility::Url::DecodeForm(body)[0].second)["resource_update_state"]
                              .get<int>());
        EXPECT_EQ(states.count(c.state), c.state == -1 ? 2u : 1u) << "the start report and the update's";
    }
    // The completion report of the first run follows the change to preload.
    std::filesystem::remove_all(Data());
    // With the data directory removed, this run downloads everything again and so reaches the
    // completion report.
    auto r = Run({"--log-level", "debug"});
    auto done = r.output.find("Update resources complete with no errors.");
    ASSERT_NE(done, std::string::npos) << r.output;
    auto preload = r.output.find("Enter procedure 'ProcedurePreload'", done);
    ASSERT_NE(preload, std::string::npos) << r.output;
    EXPECT_GT(r.output.find(report, done), preload) << r.output;
}

TEST_F(Upd, VersionServerDownShowsTheRetryDialog) {
    // A count of -1 stands for a server that stays down, in contrast to the single failure used in
    // the retry test.
    server.FailNext("/game/resources/app", 503, -1);
    // The game cannot boot here, so a limit of 3 seconds keeps the test short. The exit code is
    // not checked, only that the failure is logged and the dialog is shown.
    auto r = Run({}, "3");
    EXPECT_TRUE(Has(r.output, "Check version failure, error message")) << r.output;
    EXPECT_TRUE(Has(r.output, "NetworkFailed.Title")) << r.output;
}

}  // namespace

namespace {

// SDK messages and the simulated advert reach Lua through the bindings.
TEST(SdkRun, MessagesAndAdvertReachLua) {
    TempDir dir;
    // The callbacks are set before LoadRewardAd, so that the loaded message finds its handler. The
    // reward handler quits the game, so everything else the test looks for has to be printed
    // before it.
    dir.Write("product/Product/Lua/game_lua/vesk_lua/main.lua", R"(
function ClientInit()
  local sdk = Vesk.SDKHelper.instance
  sdk.onAdLoaded = function(m) print("lua: loaded " .. m) end
  sdk.onReceiveMessage = function(m) print("lua: message " .. m) end
  sdk.onAdReward = function(m) print("lua: reward " .. m); Vesk.Game.Quit() end
  print("lua: channel " .. Vesk.SDKHelper.CallSDKFun(Vesk.SDKHelper.SDK_GET_INFO, "KEL_GAME_CHANNEL", nil))
  print("lua: type " .. Vesk.SDKHelper.SdkType .. " loaded " .. tostring(sdk:IsRewardAdLoaded()))
  sdk:LoadRewardAd()
end
)");
    dir.Write("product/sdk.json", R"({"sdkType": "oversea_en", "info": {"KEL_GAME_CHANNEL": "chan"}})");
    // The plain message is due after 5 frames and the reward after 10, so the first is delivered
    // before the reward ends the run. The loaded message is not among them: it comes from the
    // simulated advert.
    auto r = RunVesk({"run", (dir / "product").string(), "--data-dir", (dir / "data").string(), "--seconds", "30",
                      "--sdk-message", R"({"afterFrames": 5, "message": {"msgType": 5, "hi": 1}})", "--sdk-message",
                      R"({"afterFrames": 10, "message": {"msgType": 1011, "name": "onAdReward", "amount": 5}})"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "lua: channel chan")) << r.output;
    // False is expected because the script asks before it requests the advert.
    EXPECT_TRUE(Has(r.output, "lua: type oversea_en loaded false")) << r.output;
    EXPECT_TRUE(Has(r.output, R"(lua: loaded {"msgType":1011,"name":"onAdLoaded"})")) << r.output;
    // The message with type 5 goes to the general handler, while those with type 1011 reach the
    // callback given by their name. The text arrives without spaces and with its keys sorted, so
    // "hi" comes before "msgType" although it was passed in the other order.
    EXPECT_TRUE(Has(r.output, R"(lua: message {"hi":1,"msgType":5})")) << r.output;
    EXPECT_TRUE(Has(r.output, R"(lua: reward {"amount":5,"msgType":1011,"name":"onAdReward"})")) << r.output;
}

}  // namespace
