#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "app/dev/HttpDevServer.h"
#include "support/Support.h"

namespace Vesk::Test {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

struct Answer {
    int status = 0;
    std::string body;
    std::string contentRange;
    std::string contentLength;
};

// Sends the target exactly as written (no client-side normalisation of dot segments).
Answer Request(uint16_t port, const std::string& target, http::verb verb = http::verb::get,
               const std::string& range = {}) {
    asio::io_context io;
    asio::ip::tcp::socket sock(io);
    sock.connect({asio::ip::make_address("127.0.0.1"), port});
    http::request<http::empty_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (!range.empty()) req.set(http::field::range, range);
    http::write(sock, req);
    boost::beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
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

class DevServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("secret.txt", "TOP SECRET");
        dir.Write("outside/secret.txt", "TOP SECRET");
        dir.Write("www/file.txt", "0123456789");
        dir.Write("www/sub/inner.txt", "inner");
        dir.Write("www/empty.txt", "");
        std::filesystem::create_symlink(dir / "secret.txt", dir / "www/link-out");
        std::filesystem::create_directory_symlink(dir / "outside", dir / "www/dirlink");
        std::filesystem::create_symlink(dir / "www/file.txt", dir / "www/link-in");
        port = server.Start(0, dir / "www");
        ASSERT_NE(port, 0);
    }
    TempDir dir;
    Dev::HttpDevServer server;
    uint16_t port = 0;
};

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
        EXPECT_EQ(a.body.find("SECRET"), std::string::npos) << c.target;
        EXPECT_EQ(Dev::HttpDevServer::ResolveTarget(dir / "www", c.target).status, c.status) << c.target;
    }
}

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
    EXPECT_EQ(Request(port, "/file.txt", http::verb::delete_).status, 405);
}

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
    server.Stop();
    EXPECT_FALSE(server.Running());
    EXPECT_EQ(server.Start(0, dir / "no-such-dir"), 0);
    auto p = server.Start(0, dir / "www");
    ASSERT_NE(p, 0);
    EXPECT_EQ(server.Start(0, dir / "www"), 0);  // already running
    EXPECT_EQ(Request(p, "/file.txt").body, "0123456789");
}

}  // namespace
}  // namespace Vesk::Test
