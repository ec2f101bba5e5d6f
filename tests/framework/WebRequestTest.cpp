/*
 * Tests web requests against the local server, and the queue that holds transfers on its own. A
 * request test adds a request, keeps the returned serial number, steps frames with WaitWeb until
 * an event with that number is recorded, and reads the record through Result. It then compares
 * what the component reported with what the server saw, such as method, content type and body. The
 * queue test needs neither scene nor server and moves tasks by hand from waiting to working to
 * gone.
 */
#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include "WebFixture.h"
#include "framework/TransferQueue.h"
#include "framework/Url.h"

namespace Vesk::Test {
namespace {

using namespace Framework;

class WebRequestTest : public WebFixture {
protected:
    // Either outcome ends the wait, so a test still has to check the kind of the result.
    bool WaitWeb(int serial) {
        return RunUntil([&] {
            for (auto& s : webSeen)
                if (s.serialId == serial) return true;
            return false;
        });
    }
    // Returns a reference into webSeen, valid until another event is appended. If nothing matches,
    // the static empty record gives the caller something to refer to while the test is marked as
    // failed.
    const Seen& Result(int serial) {
        for (auto& s : webSeen)
            if (s.serialId == serial) return s;
        static Seen none;
        ADD_FAILURE() << "no result for " << serial;
        return none;
    }
};

TEST_F(WebRequestTest, GetDeliversStatusBodyAndUserDataInALaterFrameOnTheMainThread) {
    WriteFile("hello.txt", "hello, world");
    int marker = 42;
    // Noted before the request is added, so that the record's frame can be shown to be a later
    // one.
    int64_t addedIn = Engine::Time::frameCount;
    int id = web->AddWebRequest(Url("/hello.txt"), &marker);
    EXPECT_EQ(id, 1);
    EXPECT_TRUE(web->HasWebRequest(id));
    ASSERT_TRUE(WaitWeb(id));
    auto& r = Result(id);
    EXPECT_EQ(r.kind, "success");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.text, "hello, world");
    EXPECT_GT(r.frame, addedIn);
    EXPECT_EQ(r.thread, mainThread);
    // The value stored is the pointer itself, so the type must be exactly int* before the cast,
    // and the address must still be that of marker.
    ASSERT_EQ(r.userData.type(), typeid(int*));
    EXPECT_EQ(std::any_cast<int*>(r.userData), &marker);
    EXPECT_FALSE(web->HasWebRequest(id));
    EXPECT_EQ(server.RequestCount("/hello.txt"), 1);
}

TEST_F(WebRequestTest, FormPostSendsFieldsInOrderPercentEncoded) {
    WebForm form;
    form.AddField("DeviceName", Utility::Url::Escape("Tom's phone \xC3\xA9"));
    form.AddField("Language", "English");
    form.AddField("Empty", "");
    form.AddField("Spaces", "a b");
    int id = web->AddWebRequest(Url("/trak/applaunch/flow"), form);
    ASSERT_TRUE(WaitWeb(id));
    EXPECT_EQ(Result(id).kind, "success");
    auto reqs = server.Requests("/trak/applaunch/flow");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].contentType, "application/x-www-form-urlencoded");
    // The name was escaped by the caller and once more by the form: an apostrophe becomes %27 and
    // then %2527. The field "a b" went through the form alone and has a single %20.
    EXPECT_EQ(reqs[0].body, "DeviceName=Tom%2527s%2520phone%2520%25C3%25A9&Language=English&Empty=&Spaces=a%20b");
}

TEST_F(WebRequestTest, RawPostSendsTheBytesUnchanged) {
    // Zero bytes at both ends, a line break and 0xff would show up any handling as text or as a
    // zero-terminated string.
    std::vector<uint8_t> bytes = {0, 1, 2, 0xff, '\r', '\n', 0};
    int id = web->AddWebRequest(Url("/raw"), bytes);
    ASSERT_TRUE(WaitWeb(id));
    EXPECT_EQ(Result(id).kind, "success");
    auto bodies = server.RequestBodies("/raw");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(server.Requests("/raw")[0].contentType, "application/octet-stream");
}

TEST_F(WebRequestTest, VersionEndpointAnswersTheConfiguredFile) {
    WriteFile("version.json", R"({"InternalResourceVersion":7})");
    WebForm form{{"name", "game"}};
    int id = web->AddWebRequest(Url("/game/resources/app"), form);
    ASSERT_TRUE(WaitWeb(id));
    EXPECT_EQ(Result(id).kind, "success");
    // The path asked for is not a file under the root; the answer is the content of version.json,
    // and the posted form is recorded as usual.
    EXPECT_EQ(Result(id).text, R"({"InternalResourceVersion":7})");
    EXPECT_EQ(server.RequestBodies("/game/resources/app"), std::vector<std::string>{"name=game"});
}

uint16_t ClosedPort() {
    // A port that was just bound and released: nothing listens there.
    boost::asio::io_context io;
    // Binding to port 0 makes the system pick a free port. The acceptor is closed by its
    // destructor when the function returns.
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

TEST_F(WebRequestTest, FailuresCarryStatusAndMessage) {
    WriteFile("ok.txt", "fine");
    server.FailNext("/broken", 500, -1);
    // The 30 s delay is far longer than the 0.3 s timeout of the matching case and than the 20 s
    // limit of RunUntil, so the case passes only if the request's own timeout ends it.
    server.SetDelay("/slow", std::chrono::seconds(30));
    struct Case {
        std::string name, url;
        float timeout;
        // Stays 0 where no HTTP answer arrived: closed port, timeout and unsupported protocol.
        long status;
        // Parts such as "imeout" and "rotocol" leave out the first letter so that its case does
        // not matter.
        std::string messagePart;
    } cases[] = {
        {"missing file", Url("/nothing-here.txt"), 0, 404, "404"},
        {"server error", Url("/broken"), 0, 500, "500"},
        {"closed port", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x", 0, 0, "connect"},
        {"timeout", Url("/slow"), 0.3f, 0, "imeout"},
        {"unsupported protocol", "file:///etc/passwd", 0, 0, "rotocol"},
    };
    for (auto& c : cases) {
        WebRequestInfo info;
        info.uri = c.url;
        info.timeout = c.timeout;
        std::string callbackError;
        // The callback writes to a local of this loop pass, so the request has to be over before
        // the pass ends; WaitWeb sees to that.
        info.onFailure = [&](const WebRequestFailureEventArgs& e) { callbackError = e.ErrorMessage; };
        info.onSuccess = [&](const WebRequestSuccessEventArgs&) { ADD_FAILURE() << c.name << ": success callback"; };
        int id = web->AddWebRequest(std::move(info));
        ASSERT_TRUE(WaitWeb(id)) << c.name;
        auto& r = Result(id);
        EXPECT_EQ(r.kind, "failure") << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_NE(r.text.find(c.messagePart), std::string::npos) << c.name << ": " << r.text;
        EXPECT_EQ(callbackError, r.text) << c.name;
        EXPECT_EQ(r.thread, mainThread);
    }
}

TEST_F(WebRequestTest, OversizedAnswerFails) {
    WriteFile("big.bin", std::string(100000, 'x'));
    // The file is a hundred times larger than this limit, so the request must fail even though the
    // server has the file.
    web->maxResponseBytes = 1000;
    int id = web->AddWebRequest(Url("/big.bin"));
    ASSERT_TRUE(WaitWeb(id));
    EXPECT_EQ(Result(id).kind, "failure");
    EXPECT_NE(Result(id).text.find("larger than 1000"), std::string::npos) << Result(id).text;
}

TEST_F(WebRequestTest, RemovedRequestFiresNothingAndOthersGoOn) {
    WriteFile("a.txt", "A");
    server.SetDelay("/slow", std::chrono::milliseconds(300));
    int slow = web->AddWebRequest(Url("/slow"));
    int waiting = web->AddWebRequest(Url("/a.txt"));
    // One frame lets the component take up the requests before one of them is removed.
    Frame();
    EXPECT_TRUE(web->RemoveWebRequest(slow));
    EXPECT_FALSE(web->RemoveWebRequest(slow));
    EXPECT_FALSE(web->RemoveWebRequest(9999));
    int after = web->AddWebRequest(Url("/a.txt"));
    ASSERT_TRUE(WaitWeb(after));
    ASSERT_TRUE(WaitWeb(waiting));
    for (auto& s : webSeen) EXPECT_NE(s.serialId, slow);
}

TEST_F(WebRequestTest, ConcurrencyLimitQueuesTheRestInOrder) {
    WriteFile("f.txt", "f");
    web->maxConcurrentRequests = 2;
    std::vector<int> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(web->AddWebRequest(Url("/f.txt")));
    size_t maxWorking = 0;
    // The condition also serves as a probe: it runs before each frame and keeps the highest number
    // of working agents seen.
    ASSERT_TRUE(RunUntil([&] {
        maxWorking = std::max(maxWorking, web->WorkingAgentCount());
        return webSeen.size() == ids.size();
    }));
    EXPECT_LE(maxWorking, 2u);
    for (auto& s : webSeen) EXPECT_EQ(s.kind, "success");
}

// The queue the web request and download components keep their tasks in.
struct QueuedTask {
    int serialId = 0;
    CURL* easy = nullptr;
    ~QueuedTask() {
        if (easy) curl_easy_cleanup(easy);
    }
};

TEST(TransferQueueTest, TasksWaitInOrderThenWorkUntilDetachedOrRemoved) {
    Detail::TransferQueue<QueuedTask> queue;
    for (int i = 0; i < 3; ++i) {
        auto t = std::make_unique<QueuedTask>();
        t->serialId = queue.NextSerial();
        queue.Waiting().push_back(std::move(t));
    }
    EXPECT_EQ(queue.Waiting().front()->serialId, 1);
    // Nothing has been launched yet, so there are no finished transfers to report.
    EXPECT_TRUE(queue.Perform().empty());
    // The steps have a fixed order: take the task out of the waiting list, give it a handle,
    // launch the handle, then track the task as working. Task 3 is left waiting on purpose.
    for (int id : {1, 2}) {
        auto t = queue.TakeWaiting(id);
        ASSERT_TRUE(t);
        t->easy = curl_easy_init();
        ASSERT_TRUE(queue.Launch(t->easy));
        queue.Track(std::move(t));
    }
    EXPECT_EQ(queue.TakeWaiting(1), nullptr);
    EXPECT_EQ(queue.WaitingCount(), 1u);
    EXPECT_EQ(queue.WorkingCount(), 2u);
    EXPECT_TRUE(queue.Has(1) && queue.Has(3));
    EXPECT_FALSE(queue.Has(4));
    EXPECT_EQ(queue.FindWorking(3), nullptr);  // still waiting

    ASSERT_NE(queue.FindWorking(1), nullptr);
    // Copied before the detach, since the task can no longer be found in the queue afterwards. The
    // detached task keeps the handle alive, so the second Detach asks about a real handle that the
    // queue no longer knows.
    CURL* first = queue.FindWorking(1)->easy;
    auto detached = queue.Detach(first);
    ASSERT_TRUE(detached);
    EXPECT_EQ(detached->serialId, 1);
    EXPECT_EQ(queue.Detach(first), nullptr);  // ended once, reported once

    EXPECT_TRUE(queue.Remove(2));
    EXPECT_FALSE(queue.Remove(2));
    // Task 1 was detached and task 2 removed, so the count of 1 is task 3.
    EXPECT_EQ(queue.RemoveAll(), 1);  // the one still waiting
    EXPECT_EQ(queue.WaitingCount() + queue.WorkingCount(), 0u);
}

}  // namespace
}  // namespace Vesk::Test
