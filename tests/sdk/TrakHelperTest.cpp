#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "SdkFixture.h"
#include "app/dev/HttpDevServer.h"
#include "framework/Url.h"
#include "framework/Version.h"

using namespace Vesk;
using namespace Vesk::Test;
using Framework::LogLevel;

namespace {

std::tm FixedTime() {
    std::tm t{};
    // tm counts years from 1900 and months from 0, so month 2 is March and the whole time is
    // 2024-03-07 09:05:30.
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 30;
    return t;
}

// An analytics server in-process; the stand-in SDK points the host at it.
class Trak : public SdkFixture {
protected:
    void SetUp() override {
        SdkFixture::SetUp();
        std::filesystem::create_directories(dir / "www");
        // Asks for port 0 and gets back the port in use; a returned 0 means the server did not
        // start, and the case stops there.
        port = server.Start(0, dir / "www");
        ASSERT_NE(port, 0);
        TrakHelper::sLocalClock = FixedTime;
        Framework::Version::SetGameVersion("3.1.4");  // the product's, as its build information gives it
    }
    void TearDown() override {
        Framework::Version::SetGameVersion(savedVersion);
        server.Stop();
        SdkFixture::TearDown();
    }
    void StartWithHost(const std::string& host) {
        InstallStandIn(nlohmann::json{
            {"sdkType", "editor"},
            {"info", {{"KEL_GAME_AUTHURL", host}, {"KEL_GAME_CHANNEL", "tap"}, {"KEL_GAME_SUB_CHANNEL", "sub 1"}}}}
                           .dump());
        StartHelper();
    }
    // The "json" field of every report the server has received, parsed.
    std::vector<nlohmann::json> Reports(size_t atLeast) {
        std::vector<nlohmann::json> out;
        // Each poll steps a frame, because requests advance with the running scene; waiting alone
        // would not move them.
        bool ok = WaitUntil([&] {
            Frame();
            return server.RequestBodies(TrakHelper::FlowPath).size() >= atLeast;
        });
        EXPECT_TRUE(ok) << "reports did not arrive";
        for (auto& body : server.RequestBodies(TrakHelper::FlowPath)) {
            auto fields = Framework::Utility::Url::DecodeForm(body);
            // A body of any other shape fails here and is left out of the result, so the caller's
            // count comes up short as well.
            EXPECT_EQ(fields.size(), 1u);
            if (fields.size() == 1 && fields[0].first == "json") out.push_back(nlohmann::json::parse(fields[0].second));
        }
        return out;
    }

    Dev::HttpDevServer server;
    uint16_t port = 0;
    // Read when the fixture is constructed, before SetUp changes the process-wide version, so that
    // TearDown can put it back.
    const std::string savedVersion = Framework::Version::GameVersion();
};

}  // namespace

TEST(TrakDataJson, KeyOrderCompactEscapesAndNull) {
    TrakData d;
    d.country_code = "1";
    d.channel = "tap";
    d.put_on_mark = "";
    d.operation_system = "Linux \"6\"\\x";
    d.device_model = "Mi 9 — Pro";  // em dash: not ASCII
    // The tab is written as a four-digit escape instead of the short form, and the 0x7f byte is
    // escaped as well.
    d.device_id = "tab\there\x7f";
    d.client_version = "1.0";
    d.sdk_uid = "";
    // This is U+1F600: less 0x10000 it leaves 0xF600, whose upper and lower ten bits give d83d and
    // de00.
    d.now_time = "\xF0\x9F\x98\x80";  // outside the basic plane: a surrogate pair
    d.step = 2;
    d.app_first_start = 1;
    d.resource_update_state = -1;
    // now_date was not set and becomes null, while the empty sdk_uid stays an empty string.
    // Comparing the full text also fixes the key order and the lack of spaces.
    EXPECT_EQ(d.ToJson(),
              R"({"country_code":"1","channel":"tap","put_on_mark":"","operation_system":"Linux \"6\"\\x",)"
              R"("device_model":"Mi 9 \u2014 Pro","device_id":"tab\u0009here\u007f","client_version":"1.0",)"
              R"("sdk_uid":"","now_date":null,"now_time":"\ud83d\ude00","step":2,"app_first_start":1,)"
              R"("resource_update_state":-1})");
    // And a standard reader agrees.
    auto j = nlohmann::json::parse(d.ToJson());
    EXPECT_EQ(j["device_model"], "Mi 9 — Pro");
    EXPECT_TRUE(j["now_date"].is_null());
    // 0xC3 opens a two-byte UTF-8 sequence whose second byte is absent, so the replacement
    // character U+FFFD is written.
    EXPECT_EQ(TrakData::Quote("\xC3"), "\"\\ufffd\"");  // a cut sequence
}

TEST_F(Trak, FirstRunReportsOneThenLaterRunsTwo) {
    StartWithHost(server.BaseUrl());
    TrakHelper::trackAppStart();
    TrakHelper::trackResouceUpdateStart(true);
    TrakHelper::trackResouceUpdateComplete();
    auto reports = Reports(3);
    ASSERT_EQ(reports.size(), 3u);
    // Each report is a request of its own, so the server may take them in any order.
    std::sort(reports.begin(), reports.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
        // Step 2 occurs twice, so the update state breaks the tie and puts -1 before 1.
        return std::pair(a["step"].get<int>(), a["resource_update_state"].get<int>()) <
               std::pair(b["step"].get<int>(), b["resource_update_state"].get<int>());
    });
    struct Expect {
        int step, state;
    };
    const Expect expect[] = {{1, -1}, {2, -1}, {2, 1}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reports[i]["step"], expect[i].step) << i;
        EXPECT_EQ(reports[i]["resource_update_state"], expect[i].state) << i;
        // All the reports of the first run say 1, including those made after trackAppStart.
        EXPECT_EQ(reports[i]["app_first_start"], 1) << i;
        EXPECT_EQ(reports[i]["country_code"], "1");
        EXPECT_EQ(reports[i]["channel"], "tap");
        EXPECT_EQ(reports[i]["put_on_mark"], "sub 1");
        EXPECT_EQ(reports[i]["now_date"], "2024-03-07");
        EXPECT_EQ(reports[i]["now_time"], "2024-03-07 09:05:30");
        EXPECT_EQ(reports[i]["sdk_uid"], "");
        EXPECT_EQ(reports[i]["client_version"], "3.1.4");
    }
    EXPECT_EQ(server.Requests(TrakHelper::FlowPath)[0].Header("User-Agent"),
              Engine::Application::productName + "/3.1.4");
    // The key order of the wire text.
    auto body = Framework::Utility::Url::DecodeForm(server.RequestBodies(TrakHelper::FlowPath)[0])[0].second;
    EXPECT_EQ(body.rfind(R"({"country_code":"1","channel":"tap","put_on_mark":"sub 1","operation_system":)", 0), 0u);
    EXPECT_TRUE(log->Contains(LogLevel::Warning, "app flow trak host:" + server.BaseUrl()));
    EXPECT_EQ(Engine::PlayerPrefs::GetInt(TrakHelper::FirstStartKey), 1);

    // The next run of the installation (same preference file, fresh process state).
    Engine::PlayerPrefs::Reload();
    TrakHelper::Reset();
    // The country code follows this preference: it was "1" in the first run, where the test set no
    // value, and is "3" now.
    Engine::PlayerPrefs::SetInt(TrakHelper::CurLangKey, 3);
    // Otherwise Reports(1) would be satisfied at once by the three bodies of the first run.
    server.ClearRecords();
    TrakHelper::trackResouceUpdateStart(false);
    reports = Reports(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["app_first_start"], 2);
    EXPECT_EQ(reports[0]["resource_update_state"], 3);
    EXPECT_EQ(reports[0]["country_code"], "3");
}

TEST_F(Trak, EmptyHostSendsNothing) {
    StartWithHost("");
    TrakHelper::trackAppStart();
    EXPECT_TRUE(log->Contains(LogLevel::Warning, "app flow trak host:"));
    // A request queued by mistake gets a few frames to reach the server before the counts are
    // read.
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_EQ(web->WaitingTaskCount() + web->WorkingAgentCount(), 0u);
    EXPECT_EQ(server.TotalRequestCount(), 0);
}

TEST_F(Trak, NeedUpdateIsTheLastDecision) {
    // With an empty host nothing is posted, so only the remembered decision is under test.
    StartWithHost("");
    EXPECT_FALSE(TrakHelper::IsNeedUpdateResource());
    TrakHelper::trackResouceUpdateStart(true);
    EXPECT_TRUE(TrakHelper::IsNeedUpdateResource());
    TrakHelper::trackResouceUpdateStart(false);
    EXPECT_FALSE(TrakHelper::IsNeedUpdateResource());
}

TEST_F(Trak, NothingIsSentBeforeTheBridgeStarted) {
    // StartHelper was not called, so the report is dropped and not kept for later. The first start
    // is not used up by it either.
    TrakHelper::trackAppStart();
    EXPECT_EQ(web->WaitingTaskCount(), 0u);
    EXPECT_TRUE(TrakHelper::IsAppFirstStart());
}
