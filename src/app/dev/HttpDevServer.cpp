/*
 * Serves files over HTTP from one background thread that runs an io_context. Listen accepts
 * connections while slots are free and starts a Session coroutine for each; a Session alternates
 * ReadRequest and Handle until one of them returns false. Handle first calls Record, which stores
 * the request and turns the test hooks for its path into a Plan, and then answers according to
 * that plan. Callers on other threads reach the hooks and records through one mutex and the simple
 * switches through atomics. Start builds the context, acceptor and thread, and Stop takes them
 * down in a fixed order.
 */
#include "app/dev/HttpDevServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "framework/Log.h"

namespace Vesk::Dev {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Framework::Log;

namespace {

constexpr size_t kMaxRecords = 100000;
constexpr size_t kMaxRecordedBodyBytes = 64u * 1024 * 1024;
// Size of one file read and one socket write in SendFile. The send timeout starts anew for each
// chunk, so a large file may take longer than that timeout in total.
constexpr size_t kChunk = 256 * 1024;
// Makes an awaited operation return its error code in a tuple instead of throwing, hence the
// structured bindings at the calls.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Keeps a logged text to one printable line of bounded length.
std::string Printable(std::string_view s, size_t max = 512) {
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 up fail the upper bound; as negative
    // chars they would depend on the platform's signedness.
    for (unsigned char c : s.substr(0, max)) out.push_back(c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '.');
    if (s.size() > max) out += "...";
    return out;
}

// Pending test behaviour for one path; zero means off. The counters say how many more requests are
// affected, and a negative failCount has no end.
struct Hooks {
    int corrupt = 0;
    int failStatus = 0, failCount = 0;
    std::chrono::milliseconds delay{0};
    uint64_t dropAfter = 0;
    int dropCount = 0;
};

// What one answer does, taken from the hooks when the request arrives.
struct Plan {
    bool corrupt = false;
    int failStatus = 0;
    std::chrono::milliseconds delay{0};
    // Optional because a cut after 0 bytes is a valid request and differs from no cut at all.
    std::optional<uint64_t> dropAfter;
};

// Owns a descriptor and closes it on each way out of a scope, including early co_returns. A
// negative value, as a failed open gives, is held but not closed.
class Fd {
public:
    explicit Fd(int fd) : m_Fd(fd) {}
    ~Fd() {
        if (m_Fd >= 0) ::close(m_Fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_Fd; }

private:
    int m_Fd;
};

// The file a relative path really is, refused when it lies outside the root.
HttpDevServer::Resolution ResolveUnder(const std::filesystem::path& canonicalRoot, const std::filesystem::path& rel) {
    std::error_code ec;
    // Resolves symbolic links and dot segments and fails when the path does not exist, which
    // becomes a 404.
    auto file = std::filesystem::canonical(canonicalRoot / rel, ec);
    if (ec) return {404, {}};
    // Symbolic links may point anywhere: what counts is where the file really is.
    auto inside = file.lexically_relative(canonicalRoot);
    // Comparing path components rather than text matters: for root /srv/www, the file /srv/www2/a
    // gives ../www2/a and is refused, though its text begins with the root's.
    if (inside.empty() || *inside.begin() == "..") return {403, {}};
    if (!std::filesystem::is_regular_file(file, ec)) return {404, {}};
    return {200, file};
}

}  // namespace

struct HttpDevServer::Impl {
    using Stream = beast::tcp_stream;

    HttpDevServerLimits limits;
    // Raised in Listen before a session starts and lowered when that session ends; WaitForSlot
    // compares it with maxConnections.
    std::atomic<size_t> active{0};
    std::atomic<uint64_t> acceptFailures{0};
    std::optional<asio::steady_timer> slotFreed;  // cancelled when a connection ends
    // The timer and the acceptor are bound to this context, so Stop resets both of them before it.
    std::unique_ptr<asio::io_context> io;
    std::optional<tcp::acceptor> acceptor;
    std::thread thread;
    std::filesystem::path root;
    std::atomic<bool> running{false};
    std::atomic<uint16_t> port{0};
    // Read by the server thread while setters may change it from another, so a change applies to
    // requests handled from then on.
    std::atomic<bool> ranges{true};
    std::atomic<bool> verbose{false};

    mutable std::mutex mutex;  // everything below
    // The transparent comparator allows lookups by string_view without building a string.
    std::map<std::string, Hooks, std::less<>> hooks;
    std::map<std::string, int, std::less<>> counts;
    std::deque<RecordedRequest> records;
    // Sum of the body sizes in `records`, to be kept in step with each insertion and removal. When
    // the limit is exceeded the oldest records go first, but the newest stays even if its body
    // alone is over the limit.
    size_t recordedBytes = 0;
    int total = 0;
    std::map<std::string, std::string, std::less<>> postFiles{{"/game/resources/app", "version.json"}};

    Plan Record(const http::request<http::string_body>& req, std::string_view path) {
        std::lock_guard lock(mutex);
        // The counters are separate from `records`, so they stay exact after old records have been
        // dropped.
        ++counts[std::string(path)];
        ++total;
        RecordedRequest r;
        r.method = std::string(req.method_string());
        r.path = std::string(path);
        if (auto it = req.find(http::field::range); it != req.end()) r.range = std::string(it->value());
        if (auto it = req.find(http::field::content_type); it != req.end()) r.contentType = std::string(it->value());
        r.body = req.body();
        for (auto& field : req) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        // Added before the move below, which leaves r.body without its contents.
        recordedBytes += r.body.size();
        records.push_back(std::move(r));
        // A long-running server keeps the most recent requests only.
        while (records.size() > kMaxRecords || (recordedBytes > kMaxRecordedBodyBytes && records.size() > 1)) {
            recordedBytes -= records.front().body.size();
            records.pop_front();
        }

        Plan plan;
        // Counters are used up here, on arrival, and not when the answer goes out. A request that
        // draws both a failure and a corruption therefore spends one of each, although Handle
        // sends just the failure.
        auto it = hooks.find(path);
        if (it == hooks.end()) return plan;
        auto& h = it->second;
        plan.delay = h.delay;
        if (h.failCount != 0) {
            plan.failStatus = h.failStatus;
            // A negative count is left alone, so the failure repeats until FailNext or ClearHooks
            // changes it.
            if (h.failCount > 0) --h.failCount;
        }
        if (h.corrupt > 0) {
            plan.corrupt = true;
            --h.corrupt;
        }
        if (h.dropCount > 0) {
            plan.dropAfter = h.dropAfter;
            --h.dropCount;
        }
        return plan;
    }

    std::optional<std::string> PostFileFor(std::string_view path) {
        std::lock_guard lock(mutex);
        auto it = postFiles.find(path);
        if (it == postFiles.end()) return std::nullopt;
        return it->second;
    }

    // Like ResolveTarget, with the root made canonical once at start.
    HttpDevServer::Resolution Resolve(std::string_view target) const {
        auto parsed = ParseTarget(target);
        return parsed.status == 200 ? ResolveUnder(root, parsed.file) : parsed;
    }

    using Response = http::response<http::string_body>;
    // Builds a complete small answer. Keep-alive follows the request, and prepare_payload derives
    // Content-Length from the body, so it has to come after the body is set.
    static Response Simple(const http::request<http::string_body>& req, http::status status, std::string body,
                           const char* type = "text/plain") {
        Response res{status, req.version()};
        res.set(http::field::server, "vesk-dev");
        res.set(http::field::content_type, type);
        res.keep_alive(req.keep_alive());
        res.body() = std::move(body);
        res.prepare_payload();
        return res;
    }

    // Takes the response by value so that it lives in the coroutine frame for the whole
    // asynchronous write. The result tells Session whether the connection may carry another
    // request.
    asio::awaitable<bool> WriteSimple(Stream& sock, Response res) {
        sock.expires_after(limits.sendTimeout);
        auto [ec, n] = co_await http::async_write(sock, res, kTuple);
        (void)n;
        co_return !ec && res.keep_alive();
    }

    // Sends a file (or a range of it), applying the corruption and cut-off hooks.
    asio::awaitable<bool> SendFile(Stream& sock, const http::request<http::string_body>& req,
                                   const std::filesystem::path& file, const Plan& plan) {
        Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        // Checked again on the open descriptor, because the file may have changed since its path
        // was resolved. The size then belongs to the very file that is read below.
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            co_return co_await WriteSimple(sock, Simple(req, http::status::not_found, "Not Found\n"));
        uint64_t size = static_cast<uint64_t>(st.st_size);
        uint64_t first = 0, count = size;
        // The empty body type lets Beast send the header alone; the file's bytes follow by hand in
        // chunks.
        http::response<http::empty_body> res{http::status::ok, req.version()};
        res.set(http::field::server, "vesk-dev");
        res.set(http::field::content_type, "application/octet-stream");
        if (ranges) res.set(http::field::accept_ranges, "bytes");
        auto rangeHeader = req.find(http::field::range);
        if (ranges && rangeHeader != req.end()) {
            // No value means the header is ignored and the whole file goes out with 200. For
            // "bytes=0-99" on a 1000-byte file, first is 0, count is 100 and Content-Range reads
            // "bytes 0-99/1000".
            if (auto r = ParseRange(rangeHeader->value(), size)) {
                if (r->first > r->last) {
                    auto bad = Simple(req, http::status::range_not_satisfiable, "");
                    bad.set(http::field::content_range, "bytes */" + std::to_string(size));
                    co_return co_await WriteSimple(sock, std::move(bad));
                }
                first = r->first;
                count = r->last - r->first + 1;
                res.result(http::status::partial_content);
                res.set(http::field::content_range, "bytes " + std::to_string(r->first) + "-" +
                                                        std::to_string(r->last) + "/" + std::to_string(size));
            }
        }
        // Announces the full length even when the answer will be cut, so that the client can
        // notice the missing bytes.
        res.content_length(count);
        res.keep_alive(req.keep_alive() && !plan.dropAfter);
        http::response_serializer<http::empty_body> sr{res};
        sock.expires_after(limits.sendTimeout);
        auto [hec, hn] = co_await http::async_write_header(sock, sr, kTuple);
        (void)hn;
        if (hec) co_return false;
        // A HEAD request gets the same header as a GET, including the length, and stops before the
        // body.
        if (req.method() == http::verb::head) co_return res.keep_alive();

        uint64_t limit = plan.dropAfter ? std::min(*plan.dropAfter, count) : count;
        // The flipped byte is in the middle of what is sent: for bytes 200-299 count is 100, so it
        // is offset 50, or byte 250 of the file. An empty file never enters the loop.
        uint64_t corruptAt = count / 2;  // relative to the range
        std::vector<char> buf(kChunk);
        uint64_t sent = 0;
        while (sent < limit) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, limit - sent));
            // Reading at an explicit offset makes `sent` the only position to keep, and a short
            // read simply leads to another round.
            ssize_t n = ::pread(fd.get(), buf.data(), want, static_cast<off_t>(first + sent));
            if (n <= 0) co_return false;  // the file shrank: the client sees a short answer
            // True only for the chunk that contains the chosen byte. With a count of 1 MiB it is
            // offset 524288, the first byte of the third 256 KiB chunk.
            if (plan.corrupt && corruptAt >= sent && corruptAt < sent + static_cast<uint64_t>(n))
                buf[corruptAt - sent] = static_cast<char>(buf[corruptAt - sent] ^ 0x5a);
            sock.expires_after(limits.sendTimeout);
            auto [ec, w] = co_await asio::async_write(sock, asio::buffer(buf.data(), static_cast<size_t>(n)), kTuple);
            (void)w;
            if (ec) co_return false;
            sent += static_cast<uint64_t>(n);
        }
        // False after a planned cut makes Session close the connection, which is how the client
        // sees the break.
        co_return !plan.dropAfter && res.keep_alive();
    }

    // The order decides which behaviour wins: recording, then the delay, then a forced failure,
    // and only then the method and the file. The result is false when the connection should end.
    asio::awaitable<bool> Handle(Stream& sock, http::request<http::string_body>& req) {
        std::string_view target(req.target().data(), req.target().size());
        std::string path(HttpDevServer::PathOf(target));
        // Recorded before any delay, so a test can already count a request whose answer is still
        // being held back.
        Plan plan = Record(req, path);
        bool isPost = req.method() == http::verb::post;
        if (isPost)
            Log::Info("HTTP POST {0} ({1} bytes): {2}", Printable(path, 256), req.body().size(), Printable(req.body()));
        else if (verbose)
            Log::Info("HTTP {0} {1}", std::string(req.method_string()), Printable(target, 256));

        // Waiting on a timer suspends this connection alone; a blocking sleep would stop the one
        // thread that serves them all.
        if (plan.delay.count() > 0) {
            asio::steady_timer timer(sock.get_executor(), plan.delay);
            auto [ec] = co_await timer.async_wait(kTuple);
            if (ec) co_return false;
        }
        // Comes before any routing, so a forced status also applies to POSTs and to paths without
        // a file.
        if (plan.failStatus > 0) {
            auto status = static_cast<http::status>(plan.failStatus);
            co_return co_await WriteSimple(sock, Simple(req, status,
                                                        std::to_string(plan.failStatus) + " " +
                                                            std::string(http::obsolete_reason(status)) + "\n"));
        }
        if (isPost) {
            if (auto file = PostFileFor(path)) {
                // The configured name is relative to the root. The added slash makes it a request
                // target, so "version.json" becomes "/version.json" and passes the same checks as
                // a GET.
                auto r = Resolve("/" + *file);
                if (r.status != 200)
                    co_return co_await WriteSimple(
                        sock, Simple(req, static_cast<http::status>(r.status), "No answer file\n"));
                std::string body;
                {
                    Fd fd(::open(r.file.c_str(), O_RDONLY | O_CLOEXEC));
                    char b[8192];
                    ssize_t n;
                    while (fd.get() >= 0 && (n = ::read(fd.get(), b, sizeof b)) > 0)
                        body.append(b, static_cast<size_t>(n));
                }
                if (plan.corrupt && !body.empty())
                    body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 0x5a);
                co_return co_await WriteSimple(sock,
                                               Simple(req, http::status::ok, std::move(body), "application/json"));
            }
            // A POST to a path without a configured file still succeeds, with an empty JSON
            // object.
            co_return co_await WriteSimple(sock, Simple(req, http::status::ok, "{}", "application/json"));
        }
        if (req.method() != http::verb::get && req.method() != http::verb::head) {
            auto res = Simple(req, http::status::method_not_allowed, "Method Not Allowed\n");
            res.set(http::field::allow, "GET, HEAD, POST");
            co_return co_await WriteSimple(sock, std::move(res));
        }
        auto r = Resolve(target);
        if (r.status != 200) {
            auto status = static_cast<http::status>(r.status);
            co_return co_await WriteSimple(sock,
                                           Simple(req, status, std::string(http::obsolete_reason(status)) + "\n"));
        }
        co_return co_await SendFile(sock, req, r.file, plan);
    }

    // Reads one request: the wait for its first byte is bounded by the idle timeout, the rest of
    // it by the request timeout. The body grows with the bytes that arrive (a string body would
    // reserve whatever Content-Length announces). False when the connection should end.
    asio::awaitable<bool> ReadRequest(Stream& sock, beast::flat_buffer& buffer,
                                      std::optional<http::request<http::string_body>>& out) {
        // Bytes may be left over from the previous read when a client sends requests back to back.
        // The next request has then already begun, and the idle wait is skipped.
        if (buffer.size() == 0) {
            sock.expires_after(limits.idleTimeout);
            auto [ec, n] = co_await sock.async_read_some(buffer.prepare(4096), kTuple);
            if (ec) co_return false;
            // Only committed bytes are visible to the parser; without this the first part of the
            // request would be lost.
            buffer.commit(n);
        }
        // Set once for header and body together, so a client that trickles bytes can not extend
        // it.
        sock.expires_after(limits.requestTimeout);
        http::request_parser<http::dynamic_body> parser;
        parser.body_limit(limits.maxBodyBytes);
        auto [ec, n] = co_await http::async_read(sock, buffer, parser, kTuple);
        (void)n;
        // The connection has to close after this answer, since the rest of the oversized body is
        // unread and would be taken for the next request. Such a request never reaches Record. The
        // number 11 is Beast's notation for HTTP/1.1.
        if (ec == http::error::body_limit) {
            Response res{http::status::payload_too_large, 11};
            res.set(http::field::server, "vesk-dev");
            res.keep_alive(false);
            res.body() = "Payload Too Large\n";
            res.prepare_payload();
            co_await WriteSimple(sock, std::move(res));
            co_return false;
        }
        if (ec) co_return false;
        auto message = parser.release();
        // Joins the body's separate buffers into one string, so the other methods deal with a
        // single request type.
        auto body = beast::buffers_to_string(message.body().data());
        out.emplace(std::move(message.base()), std::move(body));
        co_return true;
    }

    // Owns the socket and the read buffer for the life of the connection. The buffer is outside
    // the loop because it may carry the start of the next request over.
    asio::awaitable<void> Session(tcp::socket socket) {
        Stream sock(std::move(socket));
        beast::flat_buffer buffer;
        // An exception must not skip the cleanup after the loop, which gives the connection slot
        // back.
        try {
            for (;;) {
                std::optional<http::request<http::string_body>> req;
                if (!co_await ReadRequest(sock, buffer, req)) break;
                if (!co_await Handle(sock, *req)) break;
            }
        } catch (const std::exception& e) {
            Log::Warning("HTTP dev server connection failed: {0}", e.what());
        }
        beast::error_code ignored;
        sock.socket().shutdown(tcp::socket::shutdown_both, ignored);
        sock.close();
        // Lowered before the timer is cancelled, because WaitForSlot tests the count again when it
        // wakes.
        --active;
        if (slotFreed) slotFreed->cancel();
    }

    // Waits while every connection slot is taken.
    asio::awaitable<void> WaitForSlot() {
        // Tested in a loop, since being woken does not prove that a slot is free. A closed
        // acceptor ends the wait as well.
        while (active.load() >= limits.maxConnections && acceptor->is_open()) {
            // With the latest possible expiry the timer does not fire by itself; it serves as a
            // signal that Session raises by cancelling it.
            slotFreed->expires_at(asio::steady_timer::time_point::max());
            co_await slotFreed->async_wait(kTuple);
        }
    }

    asio::awaitable<void> Listen() {
        auto backoff = limits.acceptBackoff;
        asio::steady_timer pause(acceptor->get_executor());
        for (;;) {
            co_await WaitForSlot();
            auto [ec, sock] = co_await acceptor->async_accept(kTuple);
            // Closing the acceptor is how Stop ends this loop, so it must not count as a failed
            // accept.
            if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
            if (ec) {
                // Out of descriptors and the like: the listener stays readable, so accepting at
                // once again would spin. Pause, longer each time, and tell once per streak.
                if (acceptFailures++ == 0 || backoff == limits.acceptBackoff)
                    Log::Warning("HTTP dev server cannot accept a connection: {0}; pausing", ec.message());
                pause.expires_after(backoff);
                co_await pause.async_wait(kTuple);
                // With the default limits the pauses are 50, 100, 200, 400, 800 and then 1000 ms.
                // A successful accept starts the series over.
                backoff = std::min(backoff * 2, limits.maxAcceptBackoff);
                continue;
            }
            backoff = limits.acceptBackoff;
            beast::error_code ignored;
            // Header and body go out in separate writes, and Nagle's algorithm could hold back a
            // small second one. Failure is harmless, so it is ignored.
            sock.set_option(tcp::no_delay(true), ignored);
            // Counted here rather than in the session, so the next WaitForSlot is sure to see it.
            ++active;
            asio::co_spawn(acceptor->get_executor(), Session(std::move(sock)), asio::detached);
        }
    }
};

HttpDevServer::HttpDevServer() : m_Impl(std::make_unique<Impl>()) {}
// The thread must be joined before Impl goes away: destroying a joinable std::thread terminates
// the program.
HttpDevServer::~HttpDevServer() { Stop(); }

uint16_t HttpDevServer::Start(uint16_t port, const std::filesystem::path& root, const std::string& address) {
    auto& im = *m_Impl;
    if (im.running) {
        Log::Error("HTTP dev server already runs on port {0}.", im.port.load());
        return 0;
    }
    std::error_code fec;
    auto canonical = std::filesystem::canonical(root, fec);
    if (fec || !std::filesystem::is_directory(canonical)) {
        Log::Error("HTTP dev server root '{0}' is not a directory.", root.string());
        return 0;
    }
    // ResolveUnder compares canonical file paths with this one, so the root has to be canonical
    // too.
    im.root = canonical;
    im.io = std::make_unique<asio::io_context>(1);
    beast::error_code ec;
    auto ip = asio::ip::make_address(address, ec);
    if (ec) {
        Log::Error("HTTP dev server address '{0}' is invalid: {1}", address, ec.message());
        return 0;
    }
    im.acceptor.emplace(*im.io);
    tcp::endpoint ep(ip, port);
    im.acceptor->open(ep.protocol(), ec);
    // Allows a restart on the same port while old connections linger in TIME_WAIT. Each step runs
    // only if the previous ones succeeded, so the check below reports the first error.
    if (!ec) im.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) im.acceptor->bind(ep, ec);
    if (!ec) im.acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        Log::Error("HTTP dev server can not listen on {0}:{1}: {2}", address, port, ec.message());
        im.acceptor.reset();
        im.io.reset();
        return 0;
    }
    // Read back from the socket, because for port 0 the system has only now chosen one.
    im.port = im.acceptor->local_endpoint().port();
    im.slotFreed.emplace(*im.io);
    // Sessions destroyed by Stop never reach their own decrement, so the count starts over here.
    im.active = 0;
    // Spawned before the thread starts, since run() returns at once when the context has no work.
    asio::co_spawn(*im.io, im.Listen(), asio::detached);
    im.running = true;
    im.thread = std::thread([&im] { im.io->run(); });
    Log::Info("HTTP dev server serves '{0}' on http://{1}:{2}", im.root.string(), address, im.port.load());
    return im.port;
}

void HttpDevServer::Stop() {
    auto& im = *m_Impl;
    // The exchange lets only one caller do the teardown; a repeated call, or one without a
    // successful Start, returns here.
    if (!im.running.exchange(false)) return;
    // The acceptor is in use on the server thread and is not safe to share, so it is closed there.
    // stop() then makes run() return without waiting for open connections.
    asio::post(*im.io, [&im] {
        beast::error_code ec;
        im.acceptor->close(ec);
        im.io->stop();
    });
    // Once joined, no handler can be running, so the remaining objects may be destroyed from this
    // thread.
    im.thread.join();
    // Destroying the context destroys the suspended connections with their sockets.
    im.slotFreed.reset();
    im.acceptor.reset();
    im.io.reset();
    im.port = 0;
}

bool HttpDevServer::Running() const { return m_Impl->running; }
void HttpDevServer::SetLimits(const HttpDevServerLimits& limits) { m_Impl->limits = limits; }
size_t HttpDevServer::ActiveConnections() const { return m_Impl->active; }
uint64_t HttpDevServer::AcceptFailures() const { return m_Impl->acceptFailures; }
uint16_t HttpDevServer::Port() const { return m_Impl->port; }
std::string HttpDevServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_Impl->port.load()); }

void HttpDevServer::SetPostResponseFile(const std::string& path, const std::string& fileUnderRoot) {
    std::lock_guard lock(m_Impl->mutex);
    m_Impl->postFiles[path] = fileUnderRoot;
}
void HttpDevServer::SetRangeSupport(bool enabled) { m_Impl->ranges = enabled; }
void HttpDevServer::SetVerbose(bool verbose) { m_Impl->verbose = verbose; }

void HttpDevServer::CorruptNext(const std::string& path, int count) {
    std::lock_guard lock(m_Impl->mutex);
    // Creates the entry if needed and replaces the earlier count instead of adding to it; other
    // hooks on the path stay as they are.
    m_Impl->hooks[path].corrupt = count;
}
void HttpDevServer::FailNext(const std::string& path, int status, int count) {
    std::lock_guard lock(m_Impl->mutex);
    auto& h = m_Impl->hooks[path];
    h.failStatus = status;
    h.failCount = count;
}
void HttpDevServer::SetDelay(const std::string& path, std::chrono::milliseconds delay) {
    std::lock_guard lock(m_Impl->mutex);
    m_Impl->hooks[path].delay = delay;
}
void HttpDevServer::DropAfter(const std::string& path, uint64_t bytes, int count) {
    std::lock_guard lock(m_Impl->mutex);
    auto& h = m_Impl->hooks[path];
    h.dropAfter = bytes;
    h.dropCount = count;
}
void HttpDevServer::ClearHooks() {
    std::lock_guard lock(m_Impl->mutex);
    // Requests that have already taken their Plan still finish according to it.
    m_Impl->hooks.clear();
}

int HttpDevServer::RequestCount(std::string_view path) const {
    std::lock_guard lock(m_Impl->mutex);
    auto it = m_Impl->counts.find(path);
    return it == m_Impl->counts.end() ? 0 : it->second;
}
int HttpDevServer::TotalRequestCount() const {
    std::lock_guard lock(m_Impl->mutex);
    return m_Impl->total;
}

std::string RecordedRequest::Header(std::string_view name) const {
    for (auto& [n, v] : headers)
        if (boost::beast::iequals(n, name)) return v;
    return {};
}

std::vector<RecordedRequest> HttpDevServer::Requests(std::string_view path) const {
    std::lock_guard lock(m_Impl->mutex);
    std::vector<RecordedRequest> out;
    // Matching records are copied under the lock, so the result stays valid while the server goes
    // on recording.
    for (auto& r : m_Impl->records)
        if (path.empty() || r.path == path) out.push_back(r);
    return out;
}
std::vector<std::string> HttpDevServer::RequestBodies(std::string_view path) const {
    std::vector<std::string> out;
    // Takes no lock itself: Requests locks the same mutex, which is not recursive, so holding it
    // here would deadlock.
    for (auto& r : Requests(path)) out.push_back(r.body);
    return out;
}
void HttpDevServer::ClearRecords() {
    std::lock_guard lock(m_Impl->mutex);
    m_Impl->records.clear();
    // Has to be reset together with `records`, or later trimming would work from a wrong sum.
    m_Impl->recordedBytes = 0;
    m_Impl->counts.clear();
    m_Impl->total = 0;
}

// Needs no running server. It makes the root canonical on each call, where Impl::Resolve uses the
// one stored by Start.
HttpDevServer::Resolution HttpDevServer::ResolveTarget(const std::filesystem::path& root, std::string_view target) {
    auto parsed = ParseTarget(target);
    if (parsed.status != 200) return parsed;
    std::error_code ec;
    auto canonicalRoot = std::filesystem::canonical(root, ec);
    if (ec) return {404, {}};
    return ResolveUnder(canonicalRoot, parsed.file);
}

}  // namespace Vesk::Dev
