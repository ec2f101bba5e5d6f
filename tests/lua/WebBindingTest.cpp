// Web requests and downloads from Lua, against the real components and a real HTTP server.
#include <chrono>
#include <thread>

#include "EntityHost.h"
#include "ErrorOf.h"
#include "app/dev/HttpDevServer.h"
#include "framework/Url.h"
#include "framework/Version.h"

namespace Vesk::Test {
namespace {

// Lua starts the transfers, the server answers outside the frame loop, and callbacks arrive while
// the test steps frames. Tests therefore poll a Lua condition instead of counting frames, and sort
// results whose order of arrival is open.
class WebBinding : public EntityHost {
protected:
    void SetUp() override {
        EntityHost::SetUp();
        std::filesystem::create_directories(tmp / "www");
        // The base URL is read only after the start, because with port 0 the system picks a free
        // port.
        ASSERT_NE(server.Start(0, tmp / "www"), 0);
        env().SetGlobal("Base", server.BaseUrl());
        // The id is captured by value: the probe lives in the Lua state and is called long after
        // SetUp has returned.
        const auto mainThread = std::this_thread::get_id();
        LuaStatics(env(), "Vesk.TestProbe").StaticFunction("OnMainThread", [mainThread] {
            return std::this_thread::get_id() == mainThread;
        });
    }
    // The server stops last, after the host whose components talk to it has been torn down.
    void TearDown() override {
        EntityHost::TearDown();
        server.Stop();
    }
    // Steps frames until the Lua condition holds; false after a generous bound.
    bool RunUntil(const std::string& condition) {
        // The condition is checked before stepping, so one that already holds costs no frame. The
        // deadline is in real time because network traffic does not follow the fixed frame step,
        // and the short sleep leaves time for it between frames.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Eval<bool>("return " + condition)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            player->Step(1.0f / 60.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    std::vector<std::string> Strings(const std::string& global) {
        return Eval<std::vector<std::string>>("return " + global);
    }
    // This member hides the free function of the same name, so the call has to be qualified.
    std::string ErrorOf(const std::string& code) { return Vesk::Test::ErrorOf(env(), code); }

    Dev::HttpDevServer server;
};

TEST_F(WebBinding, RequestsWithFormsBodiesAndHeadersCallBackOnTheMainThread) {
    tmp.Write("www/hello.txt", "hello");
    // saved is initialised before the constructor body sets the new version, so it holds the old
    // one. The destructor restores it even when an ASSERT leaves the test early. The version is
    // set before the requests are added because it appears in their User-Agent.
    struct VersionScope {
        std::string saved = Framework::Version::GameVersion();
        VersionScope() { Framework::Version::SetGameVersion("2.4.1"); }
        ~VersionScope() { Framework::Version::SetGameVersion(saved); }
    } version;
    Run(R"(
        Seen = {}
        local W = Vesk.Game.WebRequest
        local function ok(e)
            Seen[#Seen + 1] = table.concat({'ok', e.SerialId, e.StatusCode, e:GetWebResponseText(),
                tostring(e.UserData), tostring(Vesk.TestProbe.OnMainThread())}, '|')
        end
        local function failed(e)
            Seen[#Seen + 1] = table.concat({'failed', e.SerialId, e.StatusCode, e.ErrorMessage, tostring(e.UserData)}, '|')
        end
        W:AddWebRequest(Base .. '/hello.txt', {userData = 'get', onSuccess = ok, onFailure = failed})
        W:AddWebRequest(Base .. '/form', {form = {name = 'Ann Lee', level = 3}, headers = {['X-Game'] = 'vesk'},
            userData = 'form', onSuccess = ok, onFailure = failed})
        W:AddWebRequest(Base .. '/json', {body = '{"a":1}', contentType = 'application/json', onSuccess = ok})
        W:AddWebRequest(Base .. '/missing.txt', {userData = 'missing', onSuccess = ok, onFailure = failed})
        local f = Vesk.Framework.WebForm()
        f:AddField('z', '1')
        f:AddField('a', '2')
        W:AddWebRequest(Base .. '/ordered', f, 'ordered')
        W:AddWebRequest(Base .. '/bytes', 'raw\0bytes')
    )");
    // Only the first four requests have callbacks that write to Seen. The last two report nothing
    // there, so the test also waits until no agent is working before it looks at what the server
    // recorded.
    ASSERT_TRUE(RunUntil("#Seen == 4 and Vesk.Game.WebRequest.WorkingAgentCount == 0"));
    std::vector<std::string> seen = Strings("Seen");
    std::sort(seen.begin(), seen.end());
    // Serial ids follow the order of the AddWebRequest calls, starting at 1. The /json request
    // passes no userData, hence its "nil".
    EXPECT_EQ(seen,
              (std::vector<std::string>{"failed|4|404|HTTP status 404 (Not Found)|missing", "ok|1|200|hello|get|true",
                                        "ok|2|200|{}|form|true", "ok|3|200|{}|nil|true"}));

    // EXPECT is used because ASSERT cannot stand in a lambda that returns a value. The empty
    // record keeps the later checks from indexing an empty list.
    auto only = [&](const std::string& path) {
        auto r = server.Requests(path);
        EXPECT_EQ(r.size(), 1u) << path;
        return r.empty() ? Dev::RecordedRequest{} : r[0];
    };
    auto form = only("/form");
    EXPECT_EQ(form.method, "POST");
    EXPECT_EQ(form.contentType, "application/x-www-form-urlencoded");
    // A Lua table has no order of its own; the pairs are expected by key, level before name. The
    // WebForm sent to /ordered keeps the order of its AddField calls instead, z before a.
    EXPECT_EQ(Framework::Utility::Url::DecodeForm(form.body),
              (std::vector<std::pair<std::string, std::string>>{{"level", "3"}, {"name", "Ann Lee"}}));
    EXPECT_EQ(form.Header("X-Game"), "vesk");
    EXPECT_EQ(form.Header("User-Agent"), Engine::Application::productName + "/2.4.1");
    EXPECT_EQ(only("/json").contentType, "application/json");
    EXPECT_EQ(only("/json").body, R"({"a":1})");
    EXPECT_EQ(only("/ordered").body, "z=1&a=2");
    // The length is given because a string built from the literal alone would end at the zero
    // byte: 3 + 1 + 5 = 9 bytes.
    EXPECT_EQ(only("/bytes").body, std::string("raw\0bytes", 9));
    EXPECT_EQ(only("/hello.txt").method, "GET");
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(WebBinding, ABrokenCallbackIsReportedAndBreaksNothing) {
    tmp.Write("www/hello.txt", "hello");
    Run(R"(
        Events = {}
        Vesk.LuaCallStatic.AddEvent(Vesk.Framework.WebRequestSuccessEventArgs.EventId, function(sender, e)
            Events[#Events + 1] = e.SerialId
        end)
        local W = Vesk.Game.WebRequest
        W:AddWebRequest(Base .. '/hello.txt', {onSuccess = function(e) Lent = e error('broken callback') end})
        Fine = W:AddWebRequest(Base .. '/hello.txt', {onSuccess = function(e) Good = e.SerialId end})
    )");
    // The event subscriber hears of both requests, including the one whose own callback raised.
    ASSERT_TRUE(RunUntil("#Events == 2"));
    EXPECT_EQ(Eval<int>("return Good"), Eval<int>("return Fine"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("test:7:"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("broken callback"), std::string::npos) << errors[0];
    // The record was lent for the call only.
    EXPECT_NE(ErrorOf("return Lent.SerialId").find("destroyed"), std::string::npos);
    // The component goes on serving requests.
    Run("W2 = Vesk.Game.WebRequest:AddWebRequest(Base .. '/hello.txt', {onSuccess = function(e) Again = true end})");
    EXPECT_TRUE(RunUntil("Again == true"));
}

TEST_F(WebBinding, BadOptionsAreClearErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"Vesk.Game.WebRequest:AddWebRequest(Base, {onSucess = print})", "unknown option 'onSucess'"},
        {"Vesk.Game.WebRequest:AddWebRequest(Base, {form = {}, body = ''})", "'form' and 'body' exclude each other"},
        {"Vesk.Game.WebRequest:AddWebRequest(Base, {timeout = 'soon'})",
         "option 'timeout': number expected, got string"},
        {"Vesk.Game.WebRequest:AddWebRequest(Base, {onFailure = 5})", "option 'onFailure': function expected"},
        {"Vesk.Game.Download:AddDownload('a.bin', Base, {retries = 2})", "unknown option 'retries'"},
    };
    for (auto& [code, part] : cases) {
        const std::string error = ErrorOf(code);
        EXPECT_NE(error.find(part), std::string::npos) << code << " -> " << error;
        EXPECT_NE(error.find("test:1:"), std::string::npos) << error;
    }
    // A refused call must leave nothing behind: the options are checked before a task is queued.
    EXPECT_EQ(Eval<int>("return Vesk.Game.WebRequest.WaitingTaskCount"), 0);
}

TEST_F(WebBinding, DownloadsReportProgressAndLandInTheDataDirectory) {
    const std::string content(300 * 1024, 'v');
    tmp.Write("www/pack.bin", content);
    // maxRetries = 0 makes the first 404 final, so the missing file reports exactly once, with
    // WillRetry false, and two entries in Done mean that both downloads are over.
    Run(R"(
        Progress, Done = {}, {}
        local D = Vesk.Game.Download
        Id = D:AddDownload('dl/pack.bin', Base .. '/pack.bin', {userData = 9,
            onUpdate = function(e) Progress[#Progress + 1] = e.CurrentLength .. '/' .. e.TotalLength end,
            onSuccess = function(e)
                Done[#Done + 1] = table.concat({'ok', e.SerialId, e.DownloadPath, e.CurrentLength, e.UserData}, '|')
            end})
        Missing = D:AddDownload('dl/none.bin', Base .. '/none.bin', {maxRetries = 0,
            onFailure = function(e)
                Done[#Done + 1] = table.concat({'failed', e.SerialId, tostring(e.WillRetry), e.ErrorMessage}, '|')
            end})
    )");
    ASSERT_TRUE(RunUntil("#Done == 2"));
    const auto file = Engine::Application::persistentDataPath / "dl/pack.bin";
    std::vector<std::string> done = Strings("Done");
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, (std::vector<std::string>{"failed|2|false|HTTP status 404 (Not Found)",
                                              "ok|1|" + file.string() + "|" + std::to_string(content.size()) + "|9"}));
    EXPECT_EQ(ReadFile(file), content);
    auto progress = Strings("Progress");
    ASSERT_FALSE(progress.empty());
    // The last update must report the whole file: 300 × 1024 = 307200, so "307200/307200".
    EXPECT_EQ(progress.back(), std::to_string(content.size()) + "/" + std::to_string(content.size()));
    EXPECT_FALSE(std::filesystem::exists(Engine::Application::persistentDataPath / "dl/none.bin"));
}

TEST_F(WebBinding, ACancelledDownloadReportsNothing) {
    tmp.Write("www/slow.bin", "slow");
    tmp.Write("www/fast.bin", "fast");
    // The delay is longer than the 20 seconds RunUntil allows, so the slow file cannot complete
    // during the test.
    server.SetDelay("/slow.bin", std::chrono::seconds(30));
    Run(R"(
        Done = {}
        function Record(e) Done[#Done + 1] = e.DownloadUri:match('[^/]+$') end
        Slow = Vesk.Game.Download:AddDownload('slow.bin', Base .. '/slow.bin', {onSuccess = Record, onFailure = Record})
    )");
    // Waiting until the server has seen the request makes sure that a running download is
    // cancelled, not one still in the queue.
    ASSERT_TRUE(WaitUntil([&] {
        player->Step(1.0f / 60.0f);
        return server.RequestCount("/slow.bin") == 1;
    }));
    EXPECT_TRUE(Eval<bool>("return Vesk.Game.Download:RemoveDownload(Slow)"));
    EXPECT_FALSE(Eval<bool>("return Vesk.Game.Download:HasDownload(Slow)"));
    // The second download shows that the component still works, and its frames give the cancelled
    // one a chance to report. Slow has both callbacks set to Record, so either outcome would show
    // up in Done.
    Run(R"(Vesk.Game.Download:AddDownload('fast.bin', Base .. '/fast.bin', {onSuccess = Record}))");
    ASSERT_TRUE(RunUntil("#Done >= 1"));
    EXPECT_EQ(Strings("Done"), std::vector<std::string>{"fast.bin"});
}

TEST_F(WebBinding, DownloadPathsStayInTheDataDirectory) {
    const std::pair<const char*, const char*> cases[] = {
        {"'../escape.bin'", "a '..' step would leave the data directory"},
        {"'dl/../../escape.bin'", "a '..' step would leave the data directory"},
        {"'/tmp/escape.bin'", "an absolute path would leave the data directory"},
        {"''", "the path is empty"},
    };
    // Each path is a Lua literal with its own quotes, pasted into the call as it stands. In the
    // second case 'dl/..' only returns to the data directory; it is the next '..' that would leave
    // it.
    for (auto& [path, part] : cases) {
        const std::string error = ErrorOf(std::string("Vesk.Game.Download:AddDownload(") + path + ", Base .. '/x')");
        EXPECT_NE(error.find(part), std::string::npos) << path << " -> " << error;
        EXPECT_NE(error.find("test:1:"), std::string::npos) << error;
    }
    EXPECT_EQ(Eval<int>("return Vesk.Game.Download.WaitingTaskCount"), 0);
}

}  // namespace
}  // namespace Vesk::Test
