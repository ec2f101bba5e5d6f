#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Vesk::Dev {

// What the server grants one client, so slow or idle connections cannot shut others out.
struct HttpDevServerLimits {
    // A kept-alive connection on which no next request has begun is closed after this.
    std::chrono::milliseconds idleTimeout{30000};
    // A request's header and body must have arrived this long after its first byte.
    std::chrono::milliseconds requestTimeout{10000};
    // One write of an answer (up to 256 KiB) must finish within this.
    std::chrono::milliseconds sendTimeout{60000};
    // Connections served at once; further clients wait in the listen queue.
    size_t maxConnections = 256;
    // A failed accept (out of descriptors, ...) pauses accepting this long, doubling on each
    // further failure up to maxAcceptBackoff.
    std::chrono::milliseconds acceptBackoff{50};
    std::chrono::milliseconds maxAcceptBackoff{1000};
    // Largest request body; a larger one is answered 413.
    size_t maxBodyBytes = 16u * 1024 * 1024;
};

// One request as the server saw it.
struct RecordedRequest {
    std::string method;
    std::string path;   // the target without its query, as sent
    std::string range;  // the Range header, empty without one
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // every header, as sent

    // The first header of that name (any case); empty without one.
    std::string Header(std::string_view name) const;
};

// A small HTTP/1.1 server for development and tests, on one Asio thread:
//  - GET and HEAD serve regular files under the root, with single Range requests; nothing
//    outside the root is ever served ("..", encoded traversal, symlinks leading out are refused);
//  - POST to any path is accepted, logged and recorded (an analytics endpoint); a POST to a path
//    configured with SetPostResponseFile is answered with that file from the root (the version
//    endpoint "/game/resources/app" answers "version.json" unless configured otherwise);
//  - hooks let tests corrupt, fail, delay or cut answers and count and inspect requests.
// Every method is thread-safe.
class HttpDevServer {
public:
    HttpDevServer();
    ~HttpDevServer();
    HttpDevServer(const HttpDevServer&) = delete;
    HttpDevServer& operator=(const HttpDevServer&) = delete;

    // Takes effect at the next Start.
    void SetLimits(const HttpDevServerLimits& limits);
    // Connections open now; accepts that failed so far.
    size_t ActiveConnections() const;
    uint64_t AcceptFailures() const;

    // Listens on `address`:`port` (port 0: the system chooses) and serves `root`. Returns the
    // bound port, or 0 with an error logged (root missing, port taken, already running).
    uint16_t Start(uint16_t port, const std::filesystem::path& root, const std::string& address = "127.0.0.1");
    // Closes the listener and every connection and joins the server thread. Idempotent.
    void Stop();
    bool Running() const;
    uint16_t Port() const;
    // "http://127.0.0.1:<port>" (no trailing slash).
    std::string BaseUrl() const;

    // Answers a POST to `path` with the file `fileUnderRoot` (resolved like a GET) as JSON.
    void SetPostResponseFile(const std::string& path, const std::string& fileUnderRoot);
    // When off, Range headers are ignored and whole files are sent with 200.
    void SetRangeSupport(bool enabled);
    // Logs every request, not only POSTs.
    void SetVerbose(bool verbose);

    // The next `count` answers for `path` have one body byte flipped (same length).
    void CorruptNext(const std::string& path, int count = 1);
    // The next `count` requests for `path` are answered with `status` (count < 0: all of them).
    void FailNext(const std::string& path, int status, int count = 1);
    // Every answer for `path` waits `delay` before it is sent.
    void SetDelay(const std::string& path, std::chrono::milliseconds delay);
    // The next `count` answers for `path` close the connection after `bytes` body bytes.
    void DropAfter(const std::string& path, uint64_t bytes, int count = 1);
    void ClearHooks();

    int RequestCount(std::string_view path) const;
    int TotalRequestCount() const;
    // Requests for `path` (every request when empty), oldest first; the most recent 100000
    // requests (fewer when their bodies exceed 64 MiB together).
    std::vector<RecordedRequest> Requests(std::string_view path = {}) const;
    std::vector<std::string> RequestBodies(std::string_view path) const;
    void ClearRecords();

    // How a request target maps to a file under `root`: status 200 with the file, or the
    // status to answer (400 malformed, 403 outside the root, 404 missing).
    struct Resolution {
        int status = 404;
        std::filesystem::path file;
    };
    static Resolution ResolveTarget(const std::filesystem::path& root, std::string_view target);
    // The target without its query and fragment.
    static std::string_view PathOf(std::string_view target);
    // The same without the file system: 200 with the path relative to the root, or the status.
    static Resolution ParseTarget(std::string_view target);

    // A Range header against a file of `size` bytes ("bytes=a-b", "bytes=a-", "bytes=-n").
    // Nothing: the header is ignored (malformed, several ranges); first > last: not satisfiable.
    struct ByteRange {
        uint64_t first, last;
    };
    static std::optional<ByteRange> ParseRange(std::string_view header, uint64_t size);

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

}  // namespace Vesk::Dev
