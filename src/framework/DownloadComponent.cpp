#include "framework/DownloadComponent.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <openssl/evp.h>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "engine/Time.h"
#include "framework/CurlSupport.h"
#include "framework/EventComponent.h"
#include "framework/GameEntry.h"
#include "framework/Log.h"
#include "framework/SpeedMeter.h"
#include "framework/TransferQueue.h"

namespace Vesk::Framework {

namespace {

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CRC-32 and MD5 over the bytes of the file, fed as they arrive.
class Hasher {
public:
    Hasher() = default;
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    ~Hasher() {
        if (m_Md5) EVP_MD_CTX_free(m_Md5);
    }

    void Configure(bool crc, bool md5) {
        m_UseCrc = crc;
        m_UseMd5 = md5;
        Reset();
    }
    void Reset() {
        m_Crc = crc32(0L, Z_NULL, 0);
        if (!m_UseMd5) return;
        if (!m_Md5) m_Md5 = EVP_MD_CTX_new();
        if (!m_Md5 || EVP_DigestInit_ex(m_Md5, EVP_md5(), nullptr) != 1) throw std::runtime_error("MD5 unavailable");
    }
    void Update(const void* data, size_t n) {
        const auto* p = static_cast<const Bytef*>(data);
        if (m_UseCrc) {
            // zlib takes a 32-bit length.
            while (n > 0) {
                uInt chunk = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
                m_Crc = crc32(m_Crc, p, chunk);
                if (m_UseMd5) EVP_DigestUpdate(m_Md5, p, chunk);
                p += chunk;
                n -= chunk;
            }
        } else if (m_UseMd5) {
            EVP_DigestUpdate(m_Md5, p, n);
        }
    }
    uint32_t Crc() const { return static_cast<uint32_t>(m_Crc); }
    std::string Md5Hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(m_Md5, md, &len);
        static constexpr char kHex[] = "0123456789abcdef";
        std::string s;
        for (unsigned i = 0; i < len; ++i) {
            s.push_back(kHex[md[i] >> 4]);
            s.push_back(kHex[md[i] & 15]);
        }
        return s;
    }

private:
    bool m_UseCrc = false, m_UseMd5 = false;
    uLong m_Crc = 0;
    EVP_MD_CTX* m_Md5 = nullptr;
};

std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "bytes 100-199/1000" or "bytes */1000"; -1 for a part that is absent or "*".
struct ContentRange {
    int64_t first = -1, last = -1, total = -1;
};
std::optional<ContentRange> ParseContentRange(std::string_view v) {
    if (v.substr(0, 6) != "bytes ") return std::nullopt;
    v.remove_prefix(6);
    auto slash = v.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto num = [](std::string_view s) -> int64_t {
        if (s.empty() || s == "*") return -1;
        int64_t n = 0;
        for (char c : s) {
            if (c < '0' || c > '9' || n > (INT64_MAX - 9) / 10) return -2;
            n = n * 10 + (c - '0');
        }
        return n;
    };
    ContentRange r;
    auto range = v.substr(0, slash);
    r.total = num(v.substr(slash + 1));
    if (r.total == -2) return std::nullopt;
    if (range != "*") {
        auto dash = range.find('-');
        if (dash == std::string_view::npos) return std::nullopt;
        r.first = num(range.substr(0, dash));
        r.last = num(range.substr(dash + 1));
        if (r.first < 0 || r.last < r.first) return std::nullopt;
    }
    return r;
}

// Two paths name the same download when they compare equal, element by element, as
// std::filesystem::path's == does.
std::string PathKey(const std::filesystem::path& path) {
    std::string key;
    for (auto& part : path) {
        key += part.native();
        key += '\0';
    }
    return key;
}

struct Task {
    int serialId = 0;
    DownloadInfo info;
    int64_t addedFrame = 0;
    int maxRetries = 0;
    int retriesUsed = 0;
    double notBefore = 0.0;
    bool noRange = false;    // the next attempt starts from scratch
    bool cancelled = false;  // removed from inside one of its own callbacks

    // The current attempt.
    CURL* easy = nullptr;
    FILE* file = nullptr;
    std::filesystem::path part;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    int64_t offset = 0, current = 0, total = -1, reported = -1;
    bool decided = false, rangeRefused = false;
    std::string contentRange;
    int64_t contentLength = -1;
    std::string error;
    bool discard = false;  // the partial file is unusable
    Hasher hasher;
    int64_t* frameBytes = nullptr;
    const int64_t* frameBudget = nullptr;
    const double* frameDeadline = nullptr;  // steady seconds; 0: none
    bool paused = false;

    // The index of paths taken by unfinished downloads, and this one's entry in it.
    std::unordered_set<std::string>* paths = nullptr;
    std::string pathKey;

    ~Task() {
        if (easy) curl_easy_cleanup(easy);
        if (file) std::fclose(file);
        ReleasePath();
    }

    // The path is free for a new download once this one has ended for good.
    void ReleasePath() {
        if (paths) paths->erase(pathKey);
        paths = nullptr;
    }

    DownloadEventFields Fields() const {
        DownloadEventFields f;
        f.SerialId = serialId;
        f.DownloadPath = info.downloadPath.string();
        f.DownloadUri = info.downloadUri;
        f.CurrentLength = current;
        f.TotalLength = total;
        f.UserData = info.userData;
        return f;
    }

    // Drops what the file (or sink) holds and goes on writing from its start.
    bool Restart() {
        hasher.Reset();
        offset = current = 0;
        if (info.sink) {
            info.sink->Restart();
            return true;
        }
        std::fflush(file);
        if (::ftruncate(::fileno(file), 0) != 0) return false;
        std::rewind(file);
        return true;
    }

    // Runs once the status of the final answer is known: how to treat the partial file.
    bool Decide() {
        decided = true;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        int64_t length = contentLength;
        if (status == 206) {
            auto r = ParseContentRange(contentRange);
            if (r && r->first == offset) {
                total = r->total >= 0 ? r->total : (length >= 0 ? offset + length : -1);
                return true;
            }
            error =
                "Unexpected Content-Range '" + contentRange + "' for a resume at byte " + std::to_string(offset) + ".";
            discard = noRange = true;
            return false;
        }
        if (status == 416) {
            rangeRefused = true;
            return false;
        }
        if (status >= 200 && status <= 299) {
            // The server sends the whole file (it ignored the Range): start over.
            if (offset > 0 && !Restart()) {
                error = "Can not truncate '" + part.string() + "'.";
                return false;
            }
            total = length >= 0 ? length : -1;
            return true;
        }
        error = Detail::DescribeHttpStatus(status);
        return false;
    }
};

size_t OnData(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Task*>(user);
    size_t n = size * count;
    if (!t->decided && !t->Decide()) return 0;
    if (!t->error.empty() || t->rangeRefused) return 0;
    if (n == 0) return 0;
    const bool late = *t->frameDeadline > 0 && *t->frameBytes > 0 && SteadySeconds() > *t->frameDeadline;
    if (late || (*t->frameBudget > 0 && *t->frameBytes >= *t->frameBudget)) {
        // This frame has had its share; curl keeps the data until the next Update resumes us.
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (auto* sink = t->info.sink.get()) {
        switch (sink->Write(std::string_view(data, n))) {
            case DownloadSink::WriteResult::Taken: break;
            case DownloadSink::WriteResult::Full: t->paused = true; return CURL_WRITEFUNC_PAUSE;
            case DownloadSink::WriteResult::Failed:
                t->error = sink->Error();
                t->discard = true;
                return 0;
        }
    } else if (std::fwrite(data, 1, n, t->file) != n) {
        t->error = "Can not write '" + t->part.string() + "': " + std::strerror(errno);
        return 0;
    }
    t->hasher.Update(data, n);
    t->current += static_cast<int64_t>(n);
    *t->frameBytes += static_cast<int64_t>(n);
    return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Task*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        // A new answer (after a redirect or an interim status).
        t->contentRange.clear();
        t->contentLength = -1;
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    auto name = Lower(std::string(line.substr(0, colon)));
    auto v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    if (name == "content-range") {
        t->contentRange = std::string(v);
    } else if (name == "content-length") {
        int64_t len = 0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), len);
        t->contentLength = ec == std::errc() && p == v.data() + v.size() && len >= 0 ? len : -1;
    }
    return n;
}

}  // namespace

struct DownloadComponent::Impl {
    explicit Impl(DownloadComponent& o) : owner(o) {}

    DownloadComponent& owner;
    // Paths of the downloads not yet ended, so that a duplicate is found at once however many
    // are queued. Declared before the queue: the tasks leave it as they are destroyed.
    std::unordered_set<std::string> paths;
    Detail::TransferQueue<Task> queue;
    SpeedMeter meter;
    int64_t frameBytes = 0;
    int64_t frameBudget = 0;
    double frameDeadline = 0;
    Task* dispatching = nullptr;
    double now = 0.0;  // the clock when the current Update began

    // The steps of one Update.
    void BeginFrame();
    size_t StartReady();
    void Start(std::unique_ptr<Task> task);
    int64_t OpenPartial(Task& t);
    int64_t ResumeSink(Task& t);
    void Transfer(std::unique_ptr<Task> task, int64_t have);
    void ReportProgress();
    void Finish(CURL* easy, CURLcode code);
    void Install(std::unique_ptr<Task> task);
    void Fail(std::unique_ptr<Task> task, std::string message);

    template <class Args, class Callback>
    void Dispatch(Task& task, const Callback& callback, PoolRef<Args> e);
};

DownloadComponent::DownloadComponent() : m_Impl(std::make_unique<Impl>(*this)) {}
DownloadComponent::~DownloadComponent() { RemoveAllDownloads(); }

std::filesystem::path DownloadComponent::PartialPath(const std::filesystem::path& downloadPath) {
    auto p = downloadPath;
    p += ".download";
    return p;
}

int DownloadComponent::AddDownload(std::filesystem::path downloadPath, std::string downloadUri, std::any userData) {
    DownloadInfo info;
    info.downloadPath = std::move(downloadPath);
    info.downloadUri = std::move(downloadUri);
    info.userData = std::move(userData);
    return AddDownload(std::move(info));
}

int DownloadComponent::AddDownload(DownloadInfo info) {
    auto& im = *m_Impl;
    if (info.downloadPath.empty() || info.downloadUri.empty()) {
        Log::Error("Download needs a path and an address (path '{0}', address '{1}').", info.downloadPath.string(),
                   info.downloadUri);
        return 0;
    }
    auto key = PathKey(info.downloadPath);
    if (im.paths.contains(key)) {
        Log::Error("Download to '{0}' is already in progress.", info.downloadPath.string());
        return 0;
    }
    auto task = std::make_unique<Task>();
    task->pathKey = *im.paths.insert(std::move(key)).first;
    task->paths = &im.paths;
    task->serialId = im.queue.NextSerial();
    task->info = std::move(info);
    task->addedFrame = Engine::Time::frameCount;
    task->maxRetries = task->info.maxRetries >= 0 ? task->info.maxRetries : std::max(0, retryCount);
    task->frameBytes = &im.frameBytes;
    task->frameBudget = &im.frameBudget;
    task->frameDeadline = &im.frameDeadline;
    task->hasher.Configure(task->info.expectedCrc32.has_value(), !task->info.expectedMd5.empty());
    int id = task->serialId;
    im.queue.Waiting().push_back(std::move(task));
    return id;
}

bool DownloadComponent::RemoveDownload(int serialId) {
    auto& im = *m_Impl;
    if (im.dispatching && im.dispatching->serialId == serialId) {
        im.dispatching->cancelled = true;
        return true;
    }
    // A working download's ".download" file is closed and stays for a resume.
    return im.queue.Remove(serialId);
}

int DownloadComponent::RemoveAllDownloads() {
    auto& im = *m_Impl;
    int n = 0;
    if (im.dispatching && !im.dispatching->cancelled) {
        im.dispatching->cancelled = true;
        ++n;
    }
    return n + im.queue.RemoveAll();
}

bool DownloadComponent::HasDownload(int serialId) const {
    auto& im = *m_Impl;
    if (im.dispatching && im.dispatching->serialId == serialId) return !im.dispatching->cancelled;
    return im.queue.Has(serialId);
}

float DownloadComponent::CurrentSpeed() const {
    return static_cast<float>(m_Impl->meter.Speed(clock ? clock() : SteadySeconds()));
}
size_t DownloadComponent::WaitingTaskCount() const { return m_Impl->queue.WaitingCount(); }
size_t DownloadComponent::WorkingAgentCount() const { return m_Impl->queue.WorkingCount(); }

void DownloadComponent::OnDestroy() {
    RemoveAllDownloads();
    FrameworkComponent::OnDestroy();
}

void DownloadComponent::Update() {
    auto& im = *m_Impl;
    im.meter.SetWindow(speedWindow);
    im.now = clock ? clock() : SteadySeconds();
    im.BeginFrame();

    // A second pass refills the slots that finished transfers freed, so a queue of small files
    // does not wait a frame between one file and the next.
    for (int pass = 0; pass < 2; ++pass) {
        if (im.StartReady() == 0 && pass > 0) break;
        const auto& done = im.queue.Perform();
        // Progress first, so that a finished download reports its last bytes before its success.
        im.ReportProgress();
        for (auto& [easy, code] : done) im.Finish(easy, code);
        if (done.empty()) break;
    }
    im.meter.Poll(im.now, im.frameBytes);
}

// Runs a task's callback and event with the task marked as being dispatched, so that the
// callback can cancel it.
template <class Args, class Callback>
void DownloadComponent::Impl::Dispatch(Task& task, const Callback& callback, PoolRef<Args> e) {
    dispatching = &task;
    struct Reset {
        Task*& p;
        ~Reset() { p = nullptr; }
    } reset{dispatching};
    if (callback) callback(*e);
    if (auto* events = GameEntry::GetComponent<EventComponent>()) events->Fire(&owner, std::move(e));
}

// A new byte budget for the frame; transfers that ran out of the last one go on.
void DownloadComponent::Impl::BeginFrame() {
    frameBytes = 0;
    frameBudget = static_cast<int64_t>(owner.maxBytesPerFrame);
    frameDeadline = owner.maxSecondsPerFrame > 0 ? SteadySeconds() + owner.maxSecondsPerFrame : 0;
    for (auto& [easy, t] : queue.Working()) {
        if (!t->paused) continue;
        t->paused = false;
        curl_easy_pause(easy, CURLPAUSE_CONT);  // may deliver the held data at once
    }
}

// Start what may start: added in an earlier frame, past its retry delay, within the limit.
size_t DownloadComponent::Impl::StartReady() {
    // Ids, not tasks: a start callback may cancel one that has not started yet.
    std::vector<int> ready;
    size_t slots = static_cast<size_t>(std::max(1, owner.maxConcurrentDownloads));
    for (auto& t : queue.Waiting()) {
        if (queue.WorkingCount() + ready.size() >= slots) break;
        if (t->addedFrame < Engine::Time::frameCount && t->notBefore <= now) ready.push_back(t->serialId);
    }
    for (int id : ready)
        if (auto task = queue.TakeWaiting(id)) Start(std::move(task));
    return ready.size();
}

// Starts an attempt: opens (or resumes) the ".download" file and hands the transfer to curl.
void DownloadComponent::Impl::Start(std::unique_ptr<Task> task) {
    auto& t = *task;
    int64_t have = OpenPartial(t);
    if (have < 0)
        return Fail(std::move(task), "Can not open '" + t.part.string() + "' for writing: " + std::strerror(errno));
    t.offset = t.current = t.reported = have;
    Dispatch(t, t.info.onStart, DownloadStartEventArgs::Create(t.Fields(), t.retriesUsed));
    if (t.cancelled) return;
    // A file an earlier run finished but did not install needs no transfer.
    if (have > 0 && t.info.expectedLength && have == *t.info.expectedLength) {
        t.total = have;
        return Install(std::move(task));
    }
    Transfer(std::move(task), have);
}

// Resets the attempt and opens its ".download" file; returns the bytes kept from an earlier
// attempt, or -1 (errno set) when the file can not be opened.
int64_t DownloadComponent::Impl::OpenPartial(Task& t) {
    t.offset = t.current = 0;
    t.total = -1;
    t.reported = -1;
    t.decided = t.rangeRefused = t.discard = false;
    t.error.clear();
    t.contentRange.clear();
    t.contentLength = -1;
    if (t.info.sink) return ResumeSink(t);
    t.part = PartialPath(t.info.downloadPath);
    t.hasher.Reset();
    std::error_code ec;
    if (t.info.downloadPath.has_parent_path())
        std::filesystem::create_directories(t.info.downloadPath.parent_path(), ec);
    int64_t have = 0;
    if (owner.resume && !t.noRange && std::filesystem::exists(t.part, ec)) {
        auto size = std::filesystem::file_size(t.part, ec);
        have = ec ? 0 : static_cast<int64_t>(size);
        if (t.info.expectedLength && have > *t.info.expectedLength) have = 0;
    }
    t.noRange = false;
    if (have > 0) {
        t.file = std::fopen(t.part.c_str(), "r+b");
        // The checks cover the whole file: hash what an earlier run left.
        std::vector<char> buf(1 << 20);
        int64_t left = have;
        while (t.file && left > 0) {
            size_t n = std::fread(buf.data(), 1, static_cast<size_t>(std::min<int64_t>(left, buf.size())), t.file);
            if (n == 0) break;
            t.hasher.Update(buf.data(), n);
            left -= static_cast<int64_t>(n);
        }
        if (t.file &&
            (left != 0 || std::fseek(t.file, have, SEEK_SET) != 0 || ::ftruncate(::fileno(t.file), have) != 0)) {
            std::fclose(t.file);
            t.file = nullptr;
        }
        if (!t.file) {
            have = 0;
            t.hasher.Reset();
        }
    }
    if (!t.file) t.file = std::fopen(t.part.c_str(), "wb");
    return t.file ? have : -1;
}

// A sink keeps what earlier attempts of this run gave it; the hasher has seen exactly those bytes.
int64_t DownloadComponent::Impl::ResumeSink(Task& t) {
    int64_t have = owner.resume && !t.noRange ? t.info.sink->Resume() : 0;
    if (have < 0 || (t.info.expectedLength && have > *t.info.expectedLength)) have = 0;
    t.noRange = false;
    if (have == 0) t.Restart();
    return have;
}

// Hands the attempt to curl, asking for the bytes after `have`.
void DownloadComponent::Impl::Transfer(std::unique_ptr<Task> task, int64_t have) {
    auto& t = *task;
    t.easy = curl_easy_init();
    if (!t.easy) return Fail(std::move(task), "Can not create a transfer handle.");
    Detail::ApplyCommonOptions(t.easy, t.errorBuffer);
    curl_easy_setopt(t.easy, CURLOPT_URL, t.info.downloadUri.c_str());
    curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &OnData);
    curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(t.easy, CURLOPT_BUFFERSIZE, 256L * 1024);
    const float timeout = owner.timeout;
    if (timeout > 0.0f) {
        curl_easy_setopt(t.easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout * 1000.0f));
        curl_easy_setopt(t.easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(t.easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(timeout + 0.5f)));
    }
    if (have > 0) curl_easy_setopt(t.easy, CURLOPT_RANGE, (std::to_string(have) + "-").c_str());
    if (!queue.Launch(t.easy)) return Fail(std::move(task), "Can not start the transfer.");
    queue.Track(std::move(task));
}

// One update event per download that received bytes since it last reported.
void DownloadComponent::Impl::ReportProgress() {
    std::vector<int> progressed;
    for (auto& [easy, t] : queue.Working())
        if (t->current != t->reported) progressed.push_back(t->serialId);
    for (int id : progressed) {
        // Look it up again: an earlier callback of this loop may have cancelled it.
        Task* t = queue.FindWorking(id);
        if (!t) continue;
        t->reported = t->current;
        Dispatch(*t, t->info.onUpdate, DownloadUpdateEventArgs::Create(t->Fields()));
        if (t->cancelled) owner.RemoveDownload(id);
    }
}

// A transfer curl reports ended: install it, fail it, or start over without a Range.
void DownloadComponent::Impl::Finish(CURL* easy, CURLcode code) {
    auto task = queue.Detach(easy);
    if (!task) return;
    auto& t = *task;
    if (!t.decided && t.error.empty() && !t.rangeRefused && code == CURLE_OK) t.Decide();
    std::string curlError = code == CURLE_OK ? std::string() : Detail::DescribeCurlError(code, t.errorBuffer);
    curl_easy_cleanup(t.easy);
    t.easy = nullptr;
    if (t.rangeRefused) {
        // Nothing after our offset: the partial file is the whole file, or longer than it.
        auto r = ParseContentRange(t.contentRange);
        if (r && r->total == t.offset) {
            t.total = t.offset;
            Install(std::move(task));
        } else {
            // Start over at once; this is not a failed attempt.
            if (t.file) {
                std::fclose(t.file);
                t.file = nullptr;
                std::error_code ec;
                std::filesystem::remove(t.part, ec);
            }
            t.noRange = true;
            t.notBefore = 0.0;
            queue.Waiting().push_front(std::move(task));
        }
    } else if (!t.error.empty()) {
        auto message = t.error;
        Fail(std::move(task), message);
    } else if (code != CURLE_OK) {
        Fail(std::move(task), curlError);
    } else {
        Install(std::move(task));
    }
}

// The data is complete: check it, then put it in place.
void DownloadComponent::Impl::Install(std::unique_ptr<Task> task) {
    auto& t = *task;
    if (t.file) {
        bool flushed = std::fflush(t.file) == 0 && (!owner.syncOnInstall || ::fsync(::fileno(t.file)) == 0);
        bool closed = std::fclose(t.file) == 0;
        t.file = nullptr;
        if (!flushed || !closed)
            return Fail(std::move(task), "Can not write '" + t.part.string() + "': " + std::strerror(errno));
    }
    if (t.total >= 0 && t.current != t.total)
        return Fail(std::move(task),
                    "Incomplete download: " + std::to_string(t.current) + " of " + std::to_string(t.total) + " bytes.");
    auto& in = t.info;
    if (in.expectedLength && t.current != *in.expectedLength) {
        t.discard = true;
        return Fail(std::move(task), "Length mismatch: expected " + std::to_string(*in.expectedLength) +
                                         " bytes, got " + std::to_string(t.current) + ".");
    }
    if (in.expectedCrc32 && t.hasher.Crc() != *in.expectedCrc32) {
        t.discard = true;
        return Fail(std::move(task),
                    fmt::format("CRC32 mismatch: expected {0:08x}, got {1:08x}.", *in.expectedCrc32, t.hasher.Crc()));
    }
    if (!in.expectedMd5.empty()) {
        auto got = t.hasher.Md5Hex();
        if (got != Lower(in.expectedMd5)) {
            t.discard = true;
            return Fail(std::move(task), "MD5 mismatch: expected " + Lower(in.expectedMd5) + ", got " + got + ".");
        }
    }
    if (in.sink) {
        // The sink may have found the bytes unusable after it took the last of them.
        if (auto error = in.sink->Error(); !error.empty()) {
            t.discard = true;
            return Fail(std::move(task), error);
        }
    } else {
        std::error_code ec;
        std::filesystem::rename(t.part, in.downloadPath, ec);
        if (ec) return Fail(std::move(task), "Can not install '" + in.downloadPath.string() + "': " + ec.message());
    }
    t.reported = t.current;
    t.ReleasePath();
    Dispatch(t, in.onSuccess, DownloadSuccessEventArgs::Create(t.Fields()));
}

// An attempt that ended without a transfer, or a transfer that ended: queue a retry or give up.
void DownloadComponent::Impl::Fail(std::unique_ptr<Task> task, std::string message) {
    if (task->file) {
        std::fclose(task->file);
        task->file = nullptr;
    }
    if (task->discard) {
        if (task->info.sink) {
            task->noRange = true;  // the next attempt makes the sink start over
        } else {
            std::error_code ec;
            std::filesystem::remove(task->part, ec);
        }
        task->discard = false;
    }
    bool retry = task->retriesUsed < task->maxRetries;
    if (!retry) task->ReleasePath();
    if (retry)
        Log::Info("Download '{0}' to '{1}' failed, retrying ({2}/{3}): {4}", task->info.downloadUri,
                  task->info.downloadPath.string(), task->retriesUsed + 1, task->maxRetries, message);
    else
        Log::Warning("Download '{0}' to '{1}' failed: {2}", task->info.downloadUri, task->info.downloadPath.string(),
                     message);
    Dispatch(*task, task->info.onFailure,
             DownloadFailureEventArgs::Create(task->Fields(), message, task->retriesUsed, task->maxRetries, retry));
    if (retry && !task->cancelled) {
        ++task->retriesUsed;
        task->notBefore = now + std::max(0.0f, owner.retryDelay);
        queue.Waiting().push_back(std::move(task));
    }
}

}  // namespace Vesk::Framework
