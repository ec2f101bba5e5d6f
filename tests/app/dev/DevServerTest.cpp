/*
 * Drives an HTTP file server over real loopback sockets to pin down which paths it serves or
 * refuses, how it answers ranges, how its fault hooks count, and how it keeps to its limits. The
 * first fixture starts the server on a small directory tree, and Request makes one exchange per
 * connection. The second fixture leaves starting to the test, because limits are handed over
 * before Start, and uses RawClient where a request has to stay unfinished or a connection idle.
 * The server's counters change at its own pace, so tests wait for a value with WaitUntil before
 * building on it.
 */
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

#include "app/dev/HttpDevServer.h"
#include "support/Support.h"

namespace Vesk::Test {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// The parts of one response, copied out so that they outlive the parser and the socket. The two
// header strings stay empty when the response lacks the header.
struct Answer {
    int status = 0;
    std::string body;
    std::string contentRange;
    std::string contentLength;
};

// Sends the target exactly as written (no client-side normalisation of dot segments).
Answer Request(uint16_t port, const std::string& target, http::verb verb = http::verb::get,
               const std::string& range = {}) {
    // Each call has its own connection and blocks until the response is complete. The socket
    // closes on return, so the server may still be clearing up its side when the caller goes on.
    asio::io_context io;
    asio::ip::tcp::socket sock(io);
    sock.connect({asio::ip::make_address("127.0.0.1"), port});
    // Beast writes HTTP/1.1 as 11. No Connection header is set, so under 1.1 the server may keep
    // the connection open after answering.
    http::request<http::empty_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (!range.empty()) req.set(http::field::range, range);
    http::write(sock, req);
    boost::beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    // A HEAD response names the length of the file but carries no body. Without the skip the
    // parser would wait for bytes that never come.
    parser.skip(verb == http::verb::head);
    http::read(sock, buf, parser);
    auto& res = parser.get();
    Answer a;
    a.status = static_cast<int>(res.result_int());
    a.body = res.body();
    if (auto it = res.find(http::field::content_range); it != res.end()) a.contentRange = std::string(it->value());
    if (auto it = res.find(http::field::content_length); it != res.end()) a.contentLength = std::string(it->value());
    return a;
}

// A fresh tree and a running server for each test. The secrets lie beside www, not in it, so a
// path that climbed out would reach a real file and not just miss. The server is declared after
// dir and so destroyed before it, while its root still exists.
class DevServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("secret.txt", "TOP SECRET");
        dir.Write("outside/secret.txt", "TOP SECRET");
        dir.Write("www/file.txt", "0123456789");
        dir.Write("www/sub/inner.txt", "inner");
        dir.Write("www/empty.txt", "");
        // Two links lead out of the root, one to a file and one to a directory, and the third
        // stays inside. The tests expect 403 for the first two and 200 for the third, so a link is
        // judged by where it ends.
        std::filesystem::create_symlink(dir / "secret.txt", dir / "www/link-out");
        std::filesystem::create_directory_symlink(dir / "outside", dir / "www/dirlink");
        std::filesystem::create_symlink(dir / "www/file.txt", dir / "www/link-in");
        // Port 0 asks for a free port. Start returns the one it got, and 0 means that it failed.
        port = server.Start(0, dir / "www");
        ASSERT_NE(port, 0);
    }
    TempDir dir;
    Dev::HttpDevServer server;
    uint16_t port = 0;
};

// 403 is for paths that are refused, 400 for targets that are malformed or not a plain path, and
// 404 for acceptable paths with no file behind them. Dot segments are refused even if they would
// stay inside: /sub/../file.txt leads to an existing file and still gets 403.
TEST_F(DevServerTest, NeverServesAnythingOutsideTheRoot) {
    struct Case {
        std::string target;
        int status;
    } cases[] = {
        {"/../secret.txt", 403},
        {"/sub/../../secret.txt", 403},
        {"/sub/../file.txt", 403},
        {"/./file.txt", 403},
        {"/%2e%2e/secret.txt", 403},
        {"/%2E%2E%2Fsecret.txt", 403},
        {"/..%2fsecret.txt", 403},
        {"/sub%2f..%2f..%2fsecret.txt", 403},
        {"//etc/passwd", 403},
        {"/%2fetc%2fpasswd", 403},
        {"/..\\secret.txt", 403},
        {"/%5c..%5csecret.txt", 403},
        {"/link-out", 403},
        {"/dirlink/secret.txt", 403},
        {"/%00", 400},
        {"/file.txt%00.png", 400},
        {"/bad%zz", 400},
        {"/bad%4", 400},
        {"http://127.0.0.1/secret.txt", 400},
        {"/%252e%252e/secret.txt", 404},  // decoded once: a literal "%2e%2e" directory
        {"/sub/", 404},
        {"/", 404},
        {"/missing.txt", 404},
    };
    for (auto& c : cases) {
        auto a = Request(port, c.target);
        EXPECT_EQ(a.status, c.status) << c.target;
        // The status alone would not reveal a leak in the body, so the body is searched for text
        // that both secret files contain.
        EXPECT_EQ(a.body.find("SECRET"), std::string::npos) << c.target;
        // The same decision without a socket: the static resolver and the running server must
        // agree on every target.
        EXPECT_EQ(Dev::HttpDevServer::ResolveTarget(dir / "www", c.target).status, c.status) << c.target;
    }
}

// The query is cut off before the lookup, so /file.txt?v=3 finds file.txt. Escapes are decoded, so
// %73ub becomes sub, 0x73 being the letter s.
TEST_F(DevServerTest, ServesFilesInsideTheRoot) {
    struct Case {
        std::string target, body;
    } cases[] = {
        {"/file.txt", "0123456789"},   {"/file.txt?v=3", "0123456789"}, {"/sub/inner.txt", "inner"},
        {"/%73ub/inner.txt", "inner"}, {"/link-in", "0123456789"},      {"/empty.txt", ""},
    };
    for (auto& c : cases) {
        auto a = Request(port, c.target);
        EXPECT_EQ(a.status, 200) << c.target;
        EXPECT_EQ(a.body, c.body) << c.target;
        EXPECT_EQ(a.contentLength, std::to_string(c.body.size())) << c.target;
    }
}

// The file holds 10 bytes, offsets 0 to 9, and both ends of a range are included. bytes=-3 means
// the last three, 10 - 3 = 7, hence 7-9/10. bytes=8-100 is cut to 8-9. bytes=10- starts just past
// the end, so it gets 416 and only the size in Content-Range. Several ranges or a unit other than
// bytes fall back to 200 with the whole file.
TEST_F(DevServerTest, AnswersRangesAndHead) {
    struct Case {
        std::string range;
        int status;
        std::string body, contentRange;
    } cases[] = {
        {"bytes=0-4", 206, "01234", "bytes 0-4/10"}, {"bytes=5-", 206, "56789", "bytes 5-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},    {"bytes=8-100", 206, "89", "bytes 8-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},        {"bytes=4-2", 200, "0123456789", ""},  // malformed: ignored
        {"bytes=0-1,4-5", 200, "0123456789", ""},  // several ranges: whole file
        {"items=0-1", 200, "0123456789", ""},
    };
    for (auto& c : cases) {
        auto a = Request(port, "/file.txt", http::verb::get, c.range);
        EXPECT_EQ(a.status, c.status) << c.range;
        EXPECT_EQ(a.body, c.body) << c.range;
        EXPECT_EQ(a.contentRange, c.contentRange) << c.range;
    }
    auto head = Request(port, "/file.txt", http::verb::head);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.contentLength, "10");
    EXPECT_EQ(head.body, "");
    // The same path has just answered GET and HEAD, so this refusal comes from the method.
    EXPECT_EQ(Request(port, "/file.txt", http::verb::delete_).status, 405);
}

// FailNext covers the next two requests for the path, and the third gets the file again. The
// corrupted answer keeps its length of 10, so only a look at the content reveals it. Failed and
// corrupted answers count as requests too: three before CorruptNext and two after it make 5.
TEST_F(DevServerTest, HooksFailCorruptAndCount) {
    server.FailNext("/file.txt", 503, 2);
    EXPECT_EQ(Request(port, "/file.txt").status, 503);
    EXPECT_EQ(Request(port, "/file.txt").status, 503);
    EXPECT_EQ(Request(port, "/file.txt").status, 200);
    server.CorruptNext("/file.txt", 1);
    auto bad = Request(port, "/file.txt");
    EXPECT_EQ(bad.body.size(), 10u);
    EXPECT_NE(bad.body, "0123456789");
    EXPECT_EQ(Request(port, "/file.txt").body, "0123456789");
    EXPECT_EQ(server.RequestCount("/file.txt"), 5);
    EXPECT_EQ(server.RequestCount("/other"), 0);
    server.ClearRecords();
    EXPECT_EQ(server.RequestCount("/file.txt"), 0);
}

TEST_F(DevServerTest, RestartsOnAnotherPortAndRefusesABadRoot) {
    // The fixture has already started the server, and Start returns 0 while it is running. A
    // failed Start, as with the missing directory below, must leave the object fit for another
    // try.
    server.Stop();
    EXPECT_FALSE(server.Running());
    EXPECT_EQ(server.Start(0, dir / "no-such-dir"), 0);
    auto p = server.Start(0, dir / "www");
    ASSERT_NE(p, 0);
    EXPECT_EQ(server.Start(0, dir / "www"), 0);  // already running
    // The refused second Start must not disturb the server that is already running on p.
    EXPECT_EQ(Request(p, "/file.txt").body, "0123456789");
}

}  // namespace
}  // namespace Vesk::Test

namespace Vesk::Test {
namespace {

// A raw client socket with a bounded receive wait, for clients that misbehave on purpose.
struct RawClient {
    explicit RawClient(uint16_t port) : sock(io) {
        sock.connect({asio::ip::make_address("127.0.0.1"), port});
        timeval tv{20, 0};
        setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    void Send(const std::string& bytes) { asio::write(sock, asio::buffer(bytes)); }
    // Reads until the server closes; false when the bounded wait ran out first.
    bool ClosedByServer() {
        // Whatever the server sends before it closes is read and dropped. A reset counts as a
        // close as well, because a socket closed with unread data can answer with a reset in place
        // of an orderly end.
        char buf[4096];
        for (;;) {
            boost::system::error_code ec;
            sock.read_some(asio::buffer(buf), ec);
            if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
            if (ec) return false;
        }
    }
    // Must stay above sock, which is built from it and has to be destroyed before it.
    asio::io_context io;
    asio::ip::tcp::socket sock;
};

class DevServerLimitsTest : public ::testing::Test {
protected:
    // Also serves to start again within one test, provided that Stop was called before.
    void Start(Dev::HttpDevServerLimits limits) {
        dir.Write("www/file.txt", "0123456789");
        server.SetLimits(limits);
        port = server.Start(0, dir / "www");
        ASSERT_NE(port, 0);
    }
    // Sets both timeouts to a minute, so that neither interferes while a test tightens the limit
    // it is about. The other limits keep their defaults.
    static Dev::HttpDevServerLimits Small() {
        Dev::HttpDevServerLimits l;
        l.idleTimeout = std::chrono::seconds(60);
        l.requestTimeout = std::chrono::seconds(60);
        return l;
    }
    TempDir dir;
    Dev::HttpDevServer server;
    uint16_t port = 0;
};

// In each case one timeout is 200 ms and the other 60 s, so the short one is what should end the
// connection. The idle limit applies while no request is under way, before the first or after an
// answer. The request limit applies once a request has begun, whether it stalls in the header or
// in the body.
TEST_F(DevServerLimitsTest, SlowAndIdleClientsAreCutOff) {
    struct Case {
        const char* name;
        std::chrono::milliseconds idle, request;
        std::string sent;  // then nothing more
    };
    using std::chrono::milliseconds;
    const Case cases[] = {
        {"idle before a request", milliseconds(200), milliseconds(60000), ""},
        {"header never finished", milliseconds(60000), milliseconds(200), "GET /file.txt HTTP/1.1\r\nHost: a\r\n"},
        {"body never finished", milliseconds(60000), milliseconds(200),
         "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\nonly part"},
        {"idle after a request", milliseconds(200), milliseconds(60000), "GET /file.txt HTTP/1.1\r\nHost: a\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On the first pass nothing has been started, so Stop must accept that too. Later passes
        // need it, since Start refuses while the previous case's server is running.
        server.Stop();
        auto limits = Small();
        limits.idleTimeout = c.idle;
        limits.requestTimeout = c.request;
        Start(limits);
        RawClient client(port);
        if (!c.sent.empty()) client.Send(c.sent);
        EXPECT_TRUE(client.ClosedByServer());
        // The client can see the close before the server has given up its record of the
        // connection, hence the wait.
        EXPECT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 0; }));
    }
}

TEST_F(DevServerLimitsTest, ConnectionsAreCappedAndSlotsComeBack) {
    auto limits = Small();
    limits.maxConnections = 2;
    Start(limits);
    // Held by pointer so that this client alone can be closed in the middle of the test.
    auto a = std::make_unique<RawClient>(port);
    RawClient b(port);
    // Both must have been accepted before the third client starts, or it could take one of the two
    // slots itself.
    ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 2; }));
    // The third client waits in the listen queue until a slot is free.
    auto third = std::async(std::launch::async, [&] { return Request(port, "/file.txt").body; });
    // The system completes the third connection on its own, but no answer comes while both slots
    // are taken. The one-minute timeouts keep the two silent clients in place meanwhile.
    EXPECT_EQ(third.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(server.ActiveConnections(), 2u);
    a.reset();
    ASSERT_EQ(third.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(third.get(), "0123456789");
    // The third client's own connection may or may not be cleared away by now, so only the upper
    // bound is certain.
    EXPECT_LE(server.ActiveConnections(), 2u);
}

// The header announces 2000000000 bytes against a limit of 1000. After the 413 the connection has
// to close, because anything that followed on it would belong to the refused body. A new
// connection is then served as usual.
TEST_F(DevServerLimitsTest, OversizedBodyIsRefused) {
    auto limits = Small();
    limits.maxBodyBytes = 1000;
    Start(limits);
    RawClient client(port);
    // Announced, not sent: refused on the announcement.
    client.Send("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 2000000000\r\n\r\n");
    char buf[256] = {};
    boost::system::error_code ec;
    size_t n = client.sock.read_some(asio::buffer(buf, sizeof buf - 1), ec);
    EXPECT_NE(std::string(buf, n).find("413"), std::string::npos) << std::string(buf, n);
    EXPECT_TRUE(client.ClosedByServer());
    EXPECT_EQ(Request(port, "/file.txt").body, "0123456789");
}

// Out of descriptors, the listener stays readable: accepting pauses instead of spinning.
TEST_F(DevServerLimitsTest, AcceptBacksOffWhenOutOfDescriptors) {
    auto limits = Small();
    // Pauses stay between 100 and 200 ms, which lets the number of failures be checked against the
    // time that has passed.
    limits.acceptBackoff = std::chrono::milliseconds(100);
    limits.maxAcceptBackoff = std::chrono::milliseconds(200);
    Start(limits);
    // One ordinary request first: the sanitizers' first checks of a code path need descriptors.
    EXPECT_EQ(Request(port, "/file.txt").body, "0123456789");
    // Its server side must be gone too, or its descriptor would come free later.
    ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 0; }));
    asio::io_context io;
    asio::ip::tcp::socket client(io);
    boost::system::error_code ec;
    // Opened while descriptors can still be had. The connect further down reuses this one, when a
    // new socket could no longer be created.
    client.open(asio::ip::tcp::v4(), ec);
    ASSERT_FALSE(ec);
    // Every descriptor in use: the client's connect needs none, the server's accept one.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    size_t open = 0;
    // The count includes the descriptor that the directory iterator itself holds, so it is
    // approximate. The margin of 16 absorbs that, and the dup loop fills whatever is left.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++open;
    rlimit tight = old;
    // Only the soft limit is lowered, which a process may raise again up to the hard one. With 20
    // open descriptors it becomes 36, which also keeps the dup loop short.
    tight.rlim_cur = std::min<rlim_t>(old.rlim_cur, open + 16);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> filler;
    // dup returns -1 once no descriptor is left under the limit, and that ends the loop.
    for (int fd; (fd = ::dup(client.native_handle())) >= 0;) filler.push_back(fd);
    // Succeeds without the server's help, since the system completes the connection in the listen
    // queue. It then stays there and keeps the listener readable.
    client.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    const auto start = std::chrono::steady_clock::now();
    bool failed = WaitUntil([&] { return server.AcceptFailures() > 0; });
    // Gives a loop without pauses another half second to drive the count up.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto failures = server.AcceptFailures();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Descriptors and limit are given back before the results are checked. A failing ASSERT
    // returns at once and would leave the rest of the process without descriptors.
    for (int fd : filler) ::close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(failed);
    // A spinning loop fails thousands of times here; pauses of at least 100 ms allow a few.
    EXPECT_LE(failures, static_cast<uint64_t>(elapsed / std::chrono::milliseconds(100)) + 2);
    // With descriptors back, the waiting client is served.
    const std::string request = "GET /file.txt HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    asio::write(client, asio::buffer(request), ec);
    timeval tv{20, 0};
    setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string answer(4096, '\0');
    // Connection: close makes the server end the stream, so the read stops at end of file before
    // the buffer is full. That sets ec although all went well, so n and the content are checked
    // instead.
    size_t n = asio::read(client, asio::buffer(answer), ec);
    EXPECT_NE(answer.substr(0, n).find("0123456789"), std::string::npos);
    EXPECT_EQ(Request(port, "/file.txt").body, "0123456789");
}

}  // namespace
}  // namespace Vesk::Test
