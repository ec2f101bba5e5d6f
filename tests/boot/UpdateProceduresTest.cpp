/*
 * Checks the texts, version data and procedures of the resource update. The plain tests cover byte
 * lengths, platform folders, URL escaping and number ranges in the version answer. UpdateProgress
 * runs ProcedureUpdateResources and feeds it events directly, or lets a real download fail against
 * a local server. CheckVersionAgainstServer runs ProcedureCheckVersion against such a server, with
 * probe procedures as its possible successors, and reads the variables it left in the owner. Time
 * and the managers move only when a test updates them, so waiting means running frames until a
 * condition holds.
 */
#include <gtest/gtest.h>

#include "BootFixture.h"
#include "app/dev/HttpDevServer.h"
#include "boot/DialogForm.h"
#include "boot/UpdateProcedures.h"
#include "boot/WebUtility.h"
#include "framework/DownloadComponent.h"
#include "framework/EventComponent.h"
#include "framework/ResourceUpdateEventArgs.h"
#include "framework/VersionList.h"
#include "framework/WebRequestComponent.h"
#include "sdk/DesktopSdk.h"
#include "sdk/JavaInterop.h"
#include "sdk/SDKHelper.h"

namespace Vesk::Test {
namespace {

using Framework::LogLevel;

// The full form climbs up to EB, while the short form stops at GB and lets the number grow: 3 TB
// is 3 * 1024 = 3072.00 GB.
TEST(UpdateText, ByteLengthStrings) {
    struct Case {
        int64_t length;
        const char* full;
        const char* shortForm;
    };
    // 64 bits wide, because K to the sixth power is 2^60, which would overflow an int.
    const int64_t K = 1024;
    for (const Case& c : std::vector<Case>{{0, "0 Bytes", "0 Bytes"},
                                           {1023, "1023 Bytes", "1023 Bytes"},
                                           {1024, "1.00 KB", "1.00 KB"},
                                           {1536, "1.50 KB", "1.50 KB"},
                                           {K * K, "1.00 MB", "1.00 MB"},
                                           {5 * K * K * K, "5.00 GB", "5.00 GB"},
                                           {3 * K * K * K * K, "3.00 TB", "3072.00 GB"},
                                           {2 * K * K * K * K * K, "2.00 PB", "2097152.00 GB"},
                                           {K * K * K * K * K * K, "1.00 EB", "1073741824.00 GB"}}) {
        EXPECT_EQ(ResourceUpdateProgress::GetByteLengthString(c.length), c.full) << c.length;
        EXPECT_EQ(ResourceUpdateProgress::GetLengthString(c.length), c.shortForm) << c.length;
    }
}

TEST(UpdateText, PlatformPaths) {
    // The platform is a static shared by the whole test program, so it is put back at the end. The
    // checks in between are EXPECTs, which do not return early.
    auto saved = EngineFacts::runtimePlatform;
    struct Case {
        const char* platform;
        const char* path;
    };
    // Mac and iPhone names map to "IOS", Windows and Android names to "Android", and the two
    // remaining names to "Windows".
    for (const Case& c : std::vector<Case>{{"OSXEditor", "IOS"},
                                           {"OSXPlayer", "IOS"},
                                           {"IPhonePlayer", "IOS"},
                                           {"WindowsEditor", "Android"},
                                           {"WindowsPlayer", "Android"},
                                           {"Android", "Android"},
                                           {"LinuxPlayer", "Windows"},
                                           {"WebGLPlayer", "Windows"}}) {
        EngineFacts::runtimePlatform = c.platform;
        EXPECT_EQ(ProcedureCheckVersion::GetPlatformPath(), c.path) << c.platform;
    }
    EngineFacts::runtimePlatform = saved;
}

TEST(UpdateText, WebUtilityEscapesUtf8BytesUpperCase) {
    // Ü is the two bytes C3 9C in UTF-8, and each one becomes its own %XX. Escaping writes
    // upper-case hex digits, while unescaping accepts lower-case ones too.
    EXPECT_EQ(WebUtility::EscapeString("Ana's Phone Ü-._~"), "Ana%27s%20Phone%20%C3%9C-._~");
    EXPECT_EQ(WebUtility::UnescapeString("Ana%27s%20Phone%20%c3%9c"), "Ana's Phone Ü");
}

TEST(UpdateText, VersionDataMembersByExactName) {
    // The last key differs from ForceGameUpdate only in case. It must be ignored, or its false
    // would replace the true.
    auto v = nlohmann::json::parse(R"({"ForceGameUpdate":true,"GameUpdateUrl":"http://x","InternalGameVersion":-1,
        "InternalResourceVersion":4,"VersionListHashCode":-5,"forcegameupdate":false})")
                 .get<VersionData>();
    EXPECT_TRUE(v.ForceGameUpdate);
    EXPECT_EQ(v.GameUpdateUrl, "http://x");
    EXPECT_EQ(v.InternalGameVersion, -1);
    EXPECT_EQ(v.VersionListHashCode, -5);
    EXPECT_THROW(nlohmann::json::parse(R"({"InternalGameVersion":"x"})").get<VersionData>(), std::exception);
    // Hash codes are 32 bits in either form; every number is an exact integer of its range.
    auto hashes = nlohmann::json::parse(R"({"VersionListHashCode":3735928559,"VersionListZipHashCode":-1,
        "InternalResourceVersion":7.0})")
                      .get<VersionData>();
    // 3735928559 is above the signed 32-bit range, so the same bits are read as signed: 3735928559
    // - 4294967296 = -559038737.
    EXPECT_EQ(hashes.VersionListHashCode, -559038737);
    EXPECT_EQ(hashes.VersionListZipHashCode, -1);
    // 7.0 is accepted because its value is whole; 1.5 below is not.
    EXPECT_EQ(hashes.InternalResourceVersion, 7);
    // These lie just outside what the fields take: 4294967296 is one more than the largest
    // unsigned 32-bit number, which is too much even for a hash code, and -2147483649 is one less
    // than the smallest signed one.
    for (const char* bad : {R"({"InternalResourceVersion":4294967297})", R"({"InternalResourceVersion":1.5})",
                            R"({"VersionListLength":1e30})", R"({"VersionListHashCode":4294967296})",
                            R"({"InternalGameVersion":-2147483649})"})
        EXPECT_THROW(nlohmann::json::parse(bad).get<VersionData>(), std::exception) << bad;
}

// The update procedure in a procedure owner of its own, fed with resource-update events.
class UpdateProgress : public BootFixture {
protected:
    void SetUp() override {
        BootFixture::SetUp();
        std::vector<std::unique_ptr<Framework::ProcedureBase>> procs;
        procs.push_back(std::make_unique<ProcedureUpdateResources>());
        procs.push_back(std::make_unique<ProcedureSplash>());
        procs.push_back(std::make_unique<ProcedurePreload>());
        owner.Initialize(std::move(procs));
        update = static_cast<ProcedureUpdateResources*>(owner.GetProcedure("ProcedureUpdateResources"));
    }
    // The owner is shut down first, so that the procedure leaves while the game components still
    // exist. Reachability is static, so it is reset for the tests that follow.
    void TearDown() override {
        owner.Shutdown();
        Engine::Application::internetReachability = Engine::NetworkReachability::ReachableViaLocalAreaNetwork;
        BootFixture::TearDown();
    }
    // Both variables must be set before Start, because the procedure reads them on entry and
    // removes the count. The casts fix the stored types as 32 and 64 bits.
    void Enter(int count, int64_t zip) {
        owner.SetData("UpdateResourceCount", int32_t(count));
        owner.SetData("UpdateResourceTotalZipLength", int64_t(zip));
        owner.Start("ProcedureUpdateResources");
    }
    Framework::ResourceUpdateFields F(const std::string& name, int64_t current = 0, int64_t zip = 0) {
        Framework::ResourceUpdateFields f;
        f.Name = name;
        f.DownloadUri = "http://u/" + name;
        f.CurrentLength = current;
        f.CompressedLength = zip;
        return f;
    }
    void Start(const std::string& n) {
        // FireNow runs the handlers inside the call, so a test can check the outcome on the next
        // line without running a frame.
        Game::Event()->FireNow({}, Framework::ResourceUpdateStartEventArgs::Create(F(n)));
    }
    void Changed(const std::string& n, int64_t c) {
        Game::Event()->FireNow({}, Framework::ResourceUpdateChangedEventArgs::Create(F(n, c)));
    }
    void Success(const std::string& n, int64_t z) {
        Game::Event()->FireNow({}, Framework::ResourceUpdateSuccessEventArgs::Create(F(n, z, z)));
    }
    // A retry count below the total means that another attempt follows; when both are equal, the
    // failure is final.
    void Failure(const std::string& n, int retry, int total) {
        auto e = Framework::ResourceUpdateFailureEventArgs::Create(F(n));
        e->RetryCount = retry;
        e->TotalRetryCount = total;
        e->ErrorMessage = "boom";
        Game::Event()->FireNow({}, std::move(e));
    }

    Framework::ProcedureOwner owner;
    ProcedureUpdateResources* update = nullptr;
};

TEST_F(UpdateProgress, EventsKeepThePerResourceList) {
    // Two resources with 2000 compressed bytes in all: 500 bytes received give 500 / 2000 = 0.25,
    // and the finished 1000 bytes give 0.5.
    Enter(2, 2000);
    EXPECT_FALSE(owner.HasData("UpdateResourceCount"));
    EXPECT_EQ(update->mUpdateCount, 2);
    ASSERT_TRUE(update->mLoadingUI);
    Start("a");
    Changed("a", 500);
    EXPECT_FLOAT_EQ(update->mLoadingUI->Progress(), 0.25f);
    // A retried resource: removed by the failure, added again by the next start, counted once.
    Failure("a", 0, 3);
    EXPECT_TRUE(log->Contains(
        LogLevel::Info, "Update resource 'a' failure from 'http://u/a' with error message 'boom', retry count '0'."));
    // The entry must be gone after a failure, or the next start of the same resource would be
    // taken for a duplicate.
    EXPECT_TRUE(update->mUpdateLengthData.empty());
    Start("a");
    Success("a", 1000);
    EXPECT_EQ(update->mUpdateSuccessCount, 1);
    EXPECT_FLOAT_EQ(update->mLoadingUI->Progress(), 0.5f);
    // A second start without a failure between them.
    Start("a");
    EXPECT_TRUE(log->Contains(LogLevel::Warning, "Update resource 'a' is invalid."));
    EXPECT_EQ(update->mUpdateLengthData.size(), 1u);
    EXPECT_EQ(update->mUpdateLengthData[0].Length, 0);
    log->Clear();
    // Events for a name that was never started log one warning each and leave the success count
    // alone.
    Changed("ghost", 1);
    Success("ghost", 1);
    EXPECT_EQ(log->Count("Update resource 'ghost' is invalid."), 2u);
    EXPECT_EQ(update->mUpdateSuccessCount, 1);
}

TEST_F(UpdateProgress, FinalFailureOpensTheUpdateFailureDialog) {
    Enter(1, 100);
    Start("a");
    // Retry 3 of 3 is the last one: the message is a warning instead of an info line, and the
    // dialog opens.
    Failure("a", 3, 3);
    EXPECT_TRUE(log->Contains(LogLevel::Warning, "Update resource 'a' failure from"));
    ASSERT_TRUE(data().mDialogUI);
    EXPECT_TRUE(data().mDialogUI->IsOpen());
    EXPECT_EQ(data().mDialogUI->Title(), localization().GetString("UpdateResource.FailureTitle"));
    EXPECT_EQ(update->mUpdateLengthData.size(), 1u) << "the entry stays";
}

// A real update whose only download fails for good: the final failure of the resource and the
// update's end with errors are one failure, and the user sees one dialog.
TEST_F(UpdateProgress, FailedUpdateOpensTheFailureDialogOnce) {
    Vesk::Dev::HttpDevServer server;
    std::filesystem::create_directories(tmp / "www");
    // Port 0 lets the system choose a free port; Start returns the chosen one, or 0 on failure.
    // The www folder stays empty, so the resource cannot be found there.
    ASSERT_NE(server.Start(0, tmp / "www"), 0);
    auto* res = Game::Resource();
    res->EditorResourceMode = false;
    res->SetResourceMode(Framework::ResourceMode::Updatable);
    res->SetReadWritePath(tmp / "rw");
    res->SetUpdatePrefixUri(server.BaseUrl() + "/Android");
    // Without retries the first failed download is already the final failure.
    res->updateRetryCount = 0;
    Framework::VersionList list;
    list.internalResourceVersion = 1;
    list.resources.push_back({"missing", "", 10, 1, 10, 1, {}});
    tmp.Write("rw/version-list.json", list.ToJson());
    // Runs whole frames until the condition holds: downloads, resources, events and then the
    // procedure. None of them moves on by itself, so a bare wait would never end well.
    auto frames = [&](const std::function<bool()>& until) {
        return WaitUntil([&] {
            ++Engine::Time::frameCount;
            Game::Download()->Update();
            res->Update();
            Game::Event()->Update();
            owner.Update(0.02f, 0.02f);
            return until();
        });
    };
    bool listed = false, checked = false;
    // -1 in all four values announces no new list, so the one written to the read-write folder
    // above is used. The list has to be read and checked before the procedure starts, because the
    // check finds what needs updating.
    res->UpdateVersionList(-1, -1, -1, -1, {[&](auto&, auto&) { listed = true; }, {}});
    ASSERT_TRUE(frames([&] { return listed; }));
    // Turns true only if exactly one resource needs an update; with another count the wait below
    // runs out and the test stops.
    res->CheckResources([&](int, int, int count, int64_t, int64_t) { checked = count == 1; });
    ASSERT_TRUE(frames([&] { return checked; }));

    int opened = 0;
    // Counts each opening, since a look at the open dialog alone could not tell one opening from
    // two.
    DialogForm::s_OnOpened = [&](DialogForm&) { ++opened; };
    Enter(1, 10);
    // Waits for the closing message of the whole update, so that a second dialog opened by the
    // update's end would be counted too.
    EXPECT_TRUE(frames([&] { return log->Contains(LogLevel::Warning, "Update resources complete with errors."); }));
    // The hook is static and refers to the local variable opened, so it must be cleared before
    // this function returns.
    DialogForm::s_OnOpened = nullptr;
    EXPECT_TRUE(log->Contains(LogLevel::Warning, "Update resource 'missing' failure from"));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(data().mDialogUI->Title(), localization().GetString("UpdateResource.FailureTitle"));
    server.Stop();
}

TEST_F(UpdateProgress, CarrierNetworkAsksBeforeDownloading) {
    Engine::Application::internetReachability = Engine::NetworkReachability::ReachableViaCarrierDataNetwork;
    // 3.5 * 1024 * 1024 is 3670016 bytes, and divided by 1024 that is the 3584 KB shown in the
    // message.
    Enter(3, int64_t(3.5 * 1024 * 1024));
    // On a carrier network the procedure only asks on entry; the update has not started yet.
    EXPECT_FALSE(log->Contains("Start update resources..."));
    ASSERT_TRUE(data().mDialogUI);
    EXPECT_EQ(data().mDialogUI->Message(), localization().GetString("UpdateResourceViaCarrierDataNetwork.Message",
                                                                    std::string("3584"), std::string("KB")));
}

// Stands in for a procedure the version check may change to, and keeps what it found on entry.
class ProbeProcedure : public Framework::ProcedureBase {
public:
    explicit ProbeProcedure(std::string name) : m_Name(std::move(name)) {}
    std::string_view Name() const override { return m_Name; }
    void OnEnter(ProcedureOwner& owner) override {
        Framework::ProcedureBase::OnEnter(owner);
        entered = true;
        // 12345 stands for a variable that is not set at all, which keeps that case apart from an
        // announced -1.
        for (auto* n : {"VersionListLength", "VersionListHashCode", "VersionListZipLength", "VersionListZipHashCode"})
            found[n] = owner.HasData(n) ? owner.GetInt32(n) : 12345;
    }
    bool entered = false;
    std::map<std::string, int> found;

private:
    std::string m_Name;
};

// The version check alone in a procedure owner, against a dev server, in fixed frames.
class CheckVersionAgainstServer : public BootFixture {
protected:
    // The server starts first, because sdk.json has to contain its address and the port is known
    // only after Start. The SDK helper is reset before the base set-up, so that nothing remains
    // from an earlier test.
    void SetUp() override {
        std::filesystem::create_directories(tmp / "www");
        port = server.Start(0, tmp / "www");
        ASSERT_NE(port, 0);
        tmp.Write("sdk.json", nlohmann::json{{"info", {{"KEL_GAME_AUTHURL", server.BaseUrl()}}}}.dump());
        SDKHelper::ResetForTests();
        BootFixture::SetUp();
        // The SDK of the desktop, from the working directory's file above.
        Engine::Application::persistentDataPath.clear();
        ASSERT_TRUE(DesktopSdk::InstallFromDefaultFiles()) << Log();
        SDKHelper::_initSDK();
        std::vector<std::unique_ptr<Framework::ProcedureBase>> procs;
        procs.push_back(std::make_unique<ProcedureCheckVersion>());
        // The probes carry the names of the real procedures, so a change of state lands in them.
        // The owner owns them, and the map keeps plain pointers that are valid as long as the
        // owner holds its procedures.
        for (auto* n : {"ProcedureUpdateVersion", "ProcedureCheckResources", "ProcedureSplash"}) {
            auto p = std::make_unique<ProbeProcedure>(n);
            probes[n] = p.get();
            procs.push_back(std::move(p));
        }
        owner.Initialize(std::move(procs));
    }
    // The running procedure is ended before the server and the SDK it uses are taken down.
    void TearDown() override {
        owner.Shutdown();
        server.Stop();
        SDKHelper::ResetForTests();
        JavaInterop::Reset();
        BootFixture::TearDown();
    }
    // Runs fixed frames until a probe is entered; false when none is within the bound.
    bool RunUntilChanged() {
        return WaitUntil(
            [&] {
                ++Engine::Time::frameCount;
                Game::WebRequest()->Update();
                Game::Event()->Update();
                owner.Update(0.02f, 0.02f);
                for (auto& [n, p] : probes)
                    if (p->entered) return true;
                return false;
            },
            std::chrono::seconds(30));
    }
    std::string Log() {
        std::string out;
        for (auto& m : log->Messages()) out += m + "\n";
        return out;
    }

    // The server's answer: versions `game` and `resource`, the version list 10/11/12/13.
    void Answer(int game, int resource) {
        // Lies in the folder given to the server, so the version check receives it as its answer.
        // The four list values differ, so a mix-up between the fields would show.
        tmp.Write("www/version.json", nlohmann::json{{"InternalGameVersion", game},
                                                     {"InternalResourceVersion", resource},
                                                     {"VersionListLength", 10},
                                                     {"VersionListHashCode", 11},
                                                     {"VersionListZipLength", 12},
                                                     {"VersionListZipHashCode", 13}}
                                          .dump());
    }
    // Runs the check; the owner's variables as the version-list update finds them on entry.
    std::map<std::string, int> VariablesOnEntry() {
        owner.Start("ProcedureCheckVersion");
        EXPECT_TRUE(RunUntilChanged()) << Log();
        // Entering one of the other probes also ends the wait, so the right one is checked here.
        // Its values were taken in OnEnter, before later steps could change the variables.
        auto* next = probes["ProcedureUpdateVersion"];
        EXPECT_TRUE(next->entered) << Log();
        return next->found;
    }

    Vesk::Dev::HttpDevServer server;
    uint16_t port = 0;
    Framework::ProcedureOwner owner;
    std::map<std::string, ProbeProcedure*> probes;
};

// An answer whose numbers are not exact integers of their fields does not parse: the error line,
// and the chain goes nowhere.
TEST_F(CheckVersionAgainstServer, AnswerNumbersMustBeExactIntegers) {
    bool first = true;
    // If the number were cut to 32 bits, 4294967297 would pass as resource version 1; 1.5 and 1e30
    // are a fraction and a value far out of range.
    for (const char* bad : {"4294967297", "1.5", "1e30"}) {
        SCOPED_TRACE(bad);
        tmp.Write("www/version.json", std::string(R"({"InternalGameVersion":2,"InternalResourceVersion":)") + bad +
                                          R"(,"VersionListLength":10})");
        log->Clear();
        // The owner is started once; later rounds enter the same procedure again through a change
        // of state, which sends a new request.
        if (first)
            owner.Start("ProcedureCheckVersion");
        else
            owner.ChangeState("ProcedureCheckVersion");
        first = false;
        EXPECT_TRUE(WaitUntil([&] {
            ++Engine::Time::frameCount;
            Game::WebRequest()->Update();
            Game::Event()->Update();
            owner.Update(0.02f, 0.02f);
            return log->Contains(LogLevel::Error, "Parse VersionInfo failure.");
        })) << Log();
        EXPECT_TRUE(log->Contains("InternalResourceVersion")) << Log();
        // A few more frames, so that a change of procedure that comes late would still be noticed.
        for (int i = 0; i < 5; ++i) owner.Update(0.02f, 0.02f);
        for (auto& [n, p] : probes) EXPECT_FALSE(p->entered) << n;
    }
}

// -1 in every variable: no version list is announced, the stored or packaged one is used.
TEST_F(CheckVersionAgainstServer, GameVersionMinusOneAnnouncesNoVersionList) {
    // The answer still carries the list values 10 to 13, yet the game version of -1 makes the
    // check pass on -1 for each of them.
    Answer(-1, 7);
    for (auto& [n, v] : VariablesOnEntry()) EXPECT_EQ(v, -1) << n;
}

TEST_F(CheckVersionAgainstServer, GameVersionOneWithoutResourceVersionAnnouncesNoVersionList) {
    // Game version 1 has the same effect when the resource version is 0.
    Answer(1, 0);
    for (auto& [n, v] : VariablesOnEntry()) EXPECT_EQ(v, -1) << n;
}

TEST_F(CheckVersionAgainstServer, OtherVersionsPassTheAnnouncedVersionList) {
    // With game version 2 and resource version 7 the four values arrive unchanged, each under its
    // own name. A missing one would appear as 12345.
    Answer(2, 7);
    auto found = VariablesOnEntry();
    EXPECT_EQ(found, (std::map<std::string, int>{{"VersionListLength", 10},
                                                 {"VersionListHashCode", 11},
                                                 {"VersionListZipLength", 12},
                                                 {"VersionListZipHashCode", 13}}));
}

}  // namespace
}  // namespace Vesk::Test
