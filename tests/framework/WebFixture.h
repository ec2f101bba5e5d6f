/*
 * Runs a local HTTP server and a scene with download and web-request components, and records the
 * events those components raise. A test writes a file under the served root, starts a transfer
 * with a URL built from the server's address, and steps frames until a recorded event shows the
 * outcome. Handlers copy what they receive into Seen records, with download events going to one
 * list and web-request events to another. SetUp must have run before any helper is used, because
 * it creates the server, the components and the subscriptions.
 */
#pragma once
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/dev/HttpDevServer.h"
#include "engine/Player.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "framework/DownloadComponent.h"
#include "framework/EventComponent.h"
#include "framework/WebRequestComponent.h"
#include "support/Support.h"

namespace Vesk::Test {

// What a handler saw, with the frame and thread it ran on.
struct Seen {
    std::string kind;  // "start", "update", "success", "failure"
    int serialId = 0;
    int64_t frame = 0;
    std::thread::id thread;
    // Filled in for web-request events; download records leave it at 0.
    long status = 0;
    std::string text;  // body or error message
    // A total of -1 is the value a record keeps when its handler sets no length.
    int64_t current = 0, total = -1;
    int retryCount = 0, totalRetryCount = 0;
    bool willRetry = false;
    std::any userData;
};

// A dev server on an OS-chosen port serving a temporary root, and a scene with the event,
// download and web-request components driven by a real player.
class WebFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Time::Reset();
        root = dir / "www";
        std::filesystem::create_directories(root);
        // Port 0 asks the system for a free port, and the real number comes back. The root folder
        // is made first so that the server has a directory to serve.
        port = server.Start(0, root);
        ASSERT_NE(port, 0);
        auto go = scene.CreateGameObject("Framework");
        events = go->AddComponent<Framework::EventComponent>();
        download = go->AddComponent<Framework::DownloadComponent>();
        web = go->AddComponent<Framework::WebRequestComponent>();
        // Without a delay a retry does not have to wait, which keeps the retry tests short.
        download->retryDelay = 0.0f;
        player = std::make_unique<Engine::Player>(scene);
        mainThread = std::this_thread::get_id();
        // Comes last because it needs the event component stored above.
        Subscribe();
    }
    void TearDown() override {
        // The player quits while the server is still up, so the components shut down before their
        // peer goes away.
        player->Quit();
        server.Stop();
    }

    std::string Url(const std::string& path) const { return server.BaseUrl() + path; }
    // The "www/" prefix must match the root chosen in SetUp. WriteFile("a.txt", ...) creates
    // www/a.txt and returns "/a.txt", which can go straight into Url.
    std::string WriteFile(const std::string& rel, const std::string& content) {
        dir.Write("www/" + rel, content);
        return "/" + rel;
    }

    void Frame() { player->Step(1.0f / 60.0f); }
    // Steps frames until the condition holds; false after the (generous) timeout.
    bool RunUntil(const std::function<bool()>& cond, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // The condition is tested before the deadline and before the first frame, so one that
        // already holds returns true without stepping. The deadline is in wall-clock time, since
        // transfers take real time however much game time the frames add.
        while (!cond()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Frame();
            // A short pause gives other threads room to run and keeps this loop from spinning at
            // full load.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    // Serial 0 means any serial. The count covers the download list and leaves out webSeen.
    size_t CountOf(const std::string& kind, int serial = 0) const {
        size_t n = 0;
        for (auto& s : seen)
            if (s.kind == kind && (serial == 0 || s.serialId == serial)) ++n;
        return n;
    }
    // A failure that will be retried does not end a download, so a first failure followed by a
    // retry still counts as unfinished.
    bool Finished(int serial) const { return CountOf("success", serial) + FinalFailures(serial) > 0; }
    size_t FinalFailures(int serial) const {
        size_t n = 0;
        for (auto& s : seen)
            if (s.kind == "failure" && s.serialId == serial && !s.willRetry) ++n;
        return n;
    }
    // The pointer goes into the seen vector, where a later event may move the elements. Use it
    // before stepping more frames, or copy the record.
    const Seen* Last(const std::string& kind, int serial) const {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->kind == kind && it->serialId == serial) return &*it;
        return nullptr;
    }

    // Declared before the server so that the folder is destroyed after it.
    TempDir dir;
    std::filesystem::path root;
    Dev::HttpDevServer server;
    uint16_t port = 0;
    Engine::Scene scene;
    std::unique_ptr<Engine::Player> player;
    Framework::EventComponent* events = nullptr;
    Framework::DownloadComponent* download = nullptr;
    Framework::WebRequestComponent* web = nullptr;
    std::thread::id mainThread;
    std::vector<Seen> seen;
    // Web-request events, apart from the download events (each has its own serial numbers).
    std::vector<Seen> webSeen;

private:
    void Subscribe() {
        using namespace Framework;
        // Called inside the handlers, so frame and thread are those of the delivery and not of the
        // subscription. The handlers capture it by value because they outlive this method.
        auto base = [](const std::string& kind) {
            Seen s;
            s.kind = kind;
            s.frame = Engine::Time::frameCount;
            s.thread = std::this_thread::get_id();
            return s;
        };
        events->Subscribe(WebRequestSuccessEventArgs::EventId(),
                          EventHandler([this, base](const Sender&, GameEventArgs& e) {
                              auto& a = static_cast<WebRequestSuccessEventArgs&>(e);
                              Seen s = base("success");
                              s.serialId = a.SerialId;
                              s.status = a.StatusCode;
                              s.text = std::string(a.GetWebResponseText());
                              s.userData = a.UserData;
                              webSeen.push_back(s);
                          }));
        events->Subscribe(WebRequestFailureEventArgs::EventId(),
                          EventHandler([this, base](const Sender&, GameEventArgs& e) {
                              auto& a = static_cast<WebRequestFailureEventArgs&>(e);
                              Seen s = base("failure");
                              s.serialId = a.SerialId;
                              s.status = a.StatusCode;
                              s.text = a.ErrorMessage;
                              s.userData = a.UserData;
                              webSeen.push_back(s);
                          }));
        // Copies the fields that the four download events share through their common base; each
        // handler then adds what is special to its own event.
        auto fields = [](Seen& s, const DownloadEventFields& f) {
            s.serialId = f.SerialId;
            s.current = f.CurrentLength;
            s.total = f.TotalLength;
            s.userData = f.UserData;
        };
        events->Subscribe(DownloadStartEventArgs::EventId(),
                          EventHandler([this, base, fields](const Sender&, GameEventArgs& e) {
                              auto& a = static_cast<DownloadStartEventArgs&>(e);
                              Seen s = base("start");
                              fields(s, a);
                              s.retryCount = a.RetryCount;
                              seen.push_back(s);
                          }));
        events->Subscribe(DownloadUpdateEventArgs::EventId(),
                          EventHandler([this, base, fields](const Sender&, GameEventArgs& e) {
                              Seen s = base("update");
                              fields(s, static_cast<DownloadUpdateEventArgs&>(e));
                              seen.push_back(s);
                          }));
        events->Subscribe(DownloadSuccessEventArgs::EventId(),
                          EventHandler([this, base, fields](const Sender&, GameEventArgs& e) {
                              Seen s = base("success");
                              fields(s, static_cast<DownloadSuccessEventArgs&>(e));
                              seen.push_back(s);
                          }));
        events->Subscribe(DownloadFailureEventArgs::EventId(),
                          EventHandler([this, base, fields](const Sender&, GameEventArgs& e) {
                              auto& a = static_cast<DownloadFailureEventArgs&>(e);
                              Seen s = base("failure");
                              fields(s, a);
                              s.text = a.ErrorMessage;
                              s.retryCount = a.RetryCount;
                              s.totalRetryCount = a.TotalRetryCount;
                              // FinalFailures depends on this flag to tell a last failure from one
                              // in the middle of the retries.
                              s.willRetry = a.WillRetry;
                              seen.push_back(s);
                          }));
    }
};

// Deterministic content: position-dependent bytes, so a shifted or spliced file never matches.
inline std::string MakeContent(size_t size, unsigned seed = 1) {
    std::string s(size, '\0');
    // The state must not be 0, since shifts and XORs would then yield nothing but zeros; that
    // happens only for a seed equal to this constant.
    uint32_t x = 2463534242u ^ seed;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the low byte of each state is kept. The same seed gives the same bytes, and a
        // shorter size gives the beginning of a longer one.
        s[i] = static_cast<char>(x & 0xff);
    }
    return s;
}

}  // namespace Vesk::Test
