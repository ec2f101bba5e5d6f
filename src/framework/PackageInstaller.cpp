/*
 * Takes compressed package bytes from the main thread and has one worker thread inflate, checksum
 * and write them to a temporary file, which is renamed into place once length and checksum match.
 * A sink collects writes into chunks and queues them; the worker takes commands in order, so a
 * package's bytes come before its finish. Errors travel back with an epoch number: a restart
 * raises it, and an older failure no longer counts. One mutex guards the queue, results, spare
 * buffers and stop flag, and it is not held while a command runs.
 */
#include "framework/PackageInstaller.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace Vesk::Framework::Detail {
namespace fs = std::filesystem;

namespace {

// write may take only part of the data, or be interrupted by a signal before taking any; the loop
// goes on from where it stopped.
bool WriteAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

// One package on its way in. The install thread alone touches the inflater, the checksum and the
// file while it runs a command; whoever drops the last reference cleans up.
struct PackageInstaller::Stream {
    explicit Stream(Target t) : target(std::move(t)) {
        // Placed beside the final file, so the rename stays within one directory.
        temp = target.installPath;
        temp += ".install";
    }
    ~Stream() { Discard(); }

    Target target;
    fs::path temp;
    z_stream z{};
    bool zReady = false, opened = false, ended = false, installed = false;
    int fd = -1;
    uLong crc = crc32(0L, Z_NULL, 0);
    int64_t produced = 0;
    // Starts equal to the sink's epoch and above failedEpoch's 0, so a new stream does not count
    // as failed.
    uint64_t epoch = 1;
    std::string error;  // the first failure of this epoch

    // Shared with the main thread.
    std::atomic<uint64_t> failedEpoch{0};
    std::atomic<bool> dropped{false};
    mutable std::mutex errorMutex;
    std::string sharedError;  // under errorMutex

    void Fail(std::string why) {
        if (!error.empty()) return;
        error = std::move(why);
        {
            std::lock_guard lock(errorMutex);
            sharedError = error;
        }
        failedEpoch.store(epoch, std::memory_order_release);
    }
    std::string Longer() const {
        return "inflated data is longer than announced (more than " + std::to_string(target.length) + " bytes)";
    }
    std::string CanNotWrite(const fs::path& file, const std::string& why) const {
        return "can not write '" + file.string() + "': " + why;
    }

    void Reset(uint64_t newEpoch) {
        epoch = newEpoch;
        error.clear();
        produced = 0;
        ended = false;
        crc = crc32(0L, Z_NULL, 0);
        if (zReady) inflateReset(&z);
        // Truncating does not move the write offset, so it is set back as well; otherwise new data
        // would follow a hole. If either call fails, closing the file makes the next Open start
        // over with O_TRUNC.
        if (fd >= 0 && (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)) {
            ::close(fd);
            fd = -1;
        }
    }

    bool Open() {
        if (fd >= 0) return true;
        const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
        fd = ::open(temp.c_str(), flags, 0644);
        if (fd < 0 && errno == ENOENT && temp.has_parent_path()) {
            std::error_code ec;
            fs::create_directories(temp.parent_path(), ec);
            fd = ::open(temp.c_str(), flags, 0644);
        }
        if (fd < 0) {
            Fail(CanNotWrite(temp, std::strerror(errno)));
            return false;
        }
        // Set before the inflater starts, so a failure there still gets the file removed.
        opened = true;
        if (!zReady && inflateInit(&z) != Z_OK) {
            Fail("can not start inflating");
            return false;
        }
        zReady = true;
        return true;
    }

    void Feed(std::string_view in, std::vector<unsigned char>& out) {
        // Bytes after the end of the zlib stream are ignored; the download's checksum covers them.
        if (!error.empty() || ended || in.empty() || !Open()) return;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());  // a chunk, far below 4 GiB
        // One call may fill the output before the input is used up, so it repeats until the input
        // runs out or the stream ends. Output is handled before the return code, since the last
        // call can give both bytes and Z_STREAM_END.
        for (;;) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            int rc = inflate(&z, Z_NO_FLUSH);
            size_t got = out.size() - z.avail_out;
            // With 100 bytes announced and 90 written, a block of 20 fails before any of it
            // reaches the file.
            if (got > 0) {
                // Stops at once past the announcement: a bomb never fills the disk.
                if (static_cast<uint64_t>(produced) + got > static_cast<uint64_t>(target.length)) return Fail(Longer());
                crc = crc32(crc, out.data(), static_cast<uInt>(got));
                if (!WriteAll(fd, out.data(), got)) return Fail(CanNotWrite(target.installPath, std::strerror(errno)));
                produced += static_cast<int64_t>(got);
            }
            if (rc == Z_STREAM_END) {
                ended = true;
                return;
            }
            if (rc == Z_BUF_ERROR) return;  // every byte given is used
            if (rc != Z_OK) return Fail("compressed data is damaged");
            if (z.avail_in == 0 && z.avail_out > 0) return;
        }
    }

    // Every byte is in: the checks, then the rename. The temporary file goes unless renamed.
    std::string Complete() {
        // An earlier failure skips the checks. Past the ended test fd is open, since only Feed
        // sets ended to true and it opens the file first.
        if (!error.empty()) {
        } else if (!ended) {
            Fail("compressed data is truncated");
        } else if (produced != target.length) {
            Fail("inflated data is shorter than announced (" + std::to_string(produced) + " of " +
                 std::to_string(target.length) + " bytes)");
        } else if (crc != target.hash) {
            Fail("hash code mismatch after decompression");
        } else if (target.sync && ::fsync(fd) != 0) {
            Fail(CanNotWrite(target.installPath, std::strerror(errno)));
        } else {
            // close can report a late write error, so it comes before the rename. fd is given up
            // even on failure, or Discard would close the same number again.
            int rc = ::close(fd);
            fd = -1;
            std::error_code ec;
            if (rc != 0)
                Fail(CanNotWrite(target.installPath, std::strerror(errno)));
            else
                fs::rename(temp, target.installPath, ec);
            if (ec)
                Fail(CanNotWrite(target.installPath, ec.message()));
            else if (rc == 0)
                installed = true;
        }
        Discard();
        return error;
    }

    void Discard() {
        if (zReady) inflateEnd(&z);
        zReady = false;
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (opened && !installed) {
            std::error_code ec;
            fs::remove(temp, ec);
        }
        // Discard runs again in the destructor; by then another stream may own a file of the same
        // name, which must stay.
        opened = false;
    }
};

PackageInstaller::Sink::Sink(PackageInstaller& owner, std::shared_ptr<Stream> stream)
    : m_Owner(owner), m_Stream(std::move(stream)) {}

// Lets the worker skip bytes still queued. The sink must therefore be kept until a finished
// package is reported.
PackageInstaller::Sink::~Sink() { m_Stream->dropped.store(true, std::memory_order_relaxed); }

// A failure of an older epoch stops matching after Restart, but a stopped thread stays a failure.
bool PackageInstaller::Sink::Failed() const {
    return m_Stopped || m_Stream->failedEpoch.load(std::memory_order_acquire) == m_Epoch;
}

int64_t PackageInstaller::Sink::Resume() { return Failed() ? 0 : m_Held; }

void PackageInstaller::Sink::Restart() {
    ++m_Epoch;
    m_Held = 0;
    m_Open.clear();
    Command c{Command::Kind::Restart, m_Stream, m_Epoch, {}, 0, {}};
    m_Owner.Push(c, true);
}

DownloadSink::WriteResult PackageInstaller::Sink::Write(std::string_view bytes) {
    if (Failed()) return WriteResult::Failed;
    // With 200 KiB collected, a write of 100 KiB first sends the 200 off, then starts the next
    // chunk. A single write larger than ChunkSize goes into an empty chunk whole.
    if (!m_Open.empty() && m_Open.size() + bytes.size() > ChunkSize) {
        Command c{Command::Kind::Bytes, m_Stream, m_Epoch, std::move(m_Open), 0, {}};
        switch (m_Owner.Push(c, false)) {
            case Pushed::Queued: m_Open.clear(); break;
            // Nothing was moved when the queue is full, so the chunk comes back; the bytes of this
            // call were not taken and must be offered again.
            case Pushed::Full: m_Open = std::move(c.bytes); return WriteResult::Full;
            case Pushed::Stopped: m_Stopped = true; return WriteResult::Failed;
        }
    }
    if (m_Open.empty() && m_Open.capacity() < ChunkSize) m_Open = m_Owner.TakeBuffer();
    m_Open.append(bytes);
    m_Held += static_cast<int64_t>(bytes.size());
    return WriteResult::Taken;
}

std::string PackageInstaller::Sink::Error() const {
    if (!Failed()) return {};
    if (m_Stopped) return "the install thread has stopped";
    std::lock_guard lock(m_Stream->errorMutex);
    return m_Stream->sharedError;
}

void PackageInstaller::Sink::Finish(uint64_t id) {
    if (!m_Open.empty()) {
        Command c{Command::Kind::Bytes, m_Stream, m_Epoch, std::move(m_Open), 0, {}};
        // The last, partly filled chunk has to be queued before the finish, even over the limit,
        // or the package would look truncated.
        m_Owner.Push(c, true);
        m_Open.clear();
    }
    Command c{Command::Kind::Finish, m_Stream, m_Epoch, {}, id, {}};
    m_Owner.Push(c, true);
}

PackageInstaller::PackageInstaller() = default;

PackageInstaller::~PackageInstaller() { Stop(); }

std::shared_ptr<PackageInstaller::Sink> PackageInstaller::NewSink(Target target) {
    return std::make_shared<Sink>(*this, std::make_shared<Stream>(std::move(target)));
}

void PackageInstaller::Post(uint64_t id, std::function<std::string()> work) {
    Command c{Command::Kind::Work, nullptr, 0, {}, id, std::move(work)};
    Push(c, true);
}

PackageInstaller::Pushed PackageInstaller::Push(Command& command, bool force) {
    {
        std::lock_guard lock(m_Mutex);
        if (m_Stopping) return Pushed::Stopped;
        size_t n = command.bytes.size();
        // Bytes of the command being run still count in m_Queued. With none counted, a chunk of
        // whatever size is taken, so an oversized one can't wait forever.
        if (!force && m_Queued > 0 && m_Queued + n > MaxQueuedBytes) return Pushed::Full;
        m_Queued += n;
        m_Commands.push_back(std::move(command));
        if (!m_Thread.joinable()) m_Thread = std::thread([this] { Run(); });
    }
    m_Wake.notify_one();
    return Pushed::Queued;
}

std::string PackageInstaller::TakeBuffer() {
    {
        std::lock_guard lock(m_Mutex);
        if (!m_Buffers.empty()) {
            auto b = std::move(m_Buffers.back());
            m_Buffers.pop_back();
            b.clear();
            return b;
        }
    }
    std::string b;
    b.reserve(ChunkSize);
    return b;
}

void PackageInstaller::TakeDone(std::deque<Done>& into) {
    std::lock_guard lock(m_Mutex);
    for (auto& d : m_Done) into.push_back(std::move(d));
    m_Done.clear();
}

void PackageInstaller::SetHook(Hook hook) {
    std::lock_guard lock(m_Mutex);
    m_Hook = std::move(hook);
}

void PackageInstaller::Stop() {
    // Declared outside the lock so that the dropped commands are destroyed after the worker has
    // joined and without the mutex; letting go of a stream may close and remove its file.
    std::deque<Command> dropped;
    {
        std::lock_guard lock(m_Mutex);
        m_Stopping = true;
        dropped.swap(m_Commands);
        m_Queued = 0;
    }
    m_Wake.notify_all();
    if (m_Thread.joinable()) m_Thread.join();
}

bool PackageInstaller::Stopped() {
    std::lock_guard lock(m_Mutex);
    return m_Stopping;
}

void PackageInstaller::Run() {
    m_Out.resize(ChunkSize);
    for (;;) {
        Command command;
        Hook hook;
        {
            std::unique_lock lock(m_Mutex);
            m_Wake.wait(lock, [this] { return m_Stopping || !m_Commands.empty(); });
            if (m_Stopping) return;
            command = std::move(m_Commands.front());
            m_Commands.pop_front();
            // Copied under the lock but called without it, because the hook's stopping callback
            // takes the same mutex.
            if (command.kind == Command::Kind::Finish) hook = m_Hook;
        }
        Done done{command.id, {}};
        try {
            done.error = Execute(command, hook);
        } catch (const std::exception& e) {
            // No memory, or a file system that throws: that package (or work) fails, the
            // thread goes on.
            done.error = e.what();
            if (done.error.empty()) done.error = "install failed";
        }
        // The stream and the work are let go before the result is published: a retry may make
        // a new stream for the same file as soon as the main thread sees the result.
        auto kind = command.kind;
        size_t n = command.bytes.size();
        command.stream.reset();
        command.work = nullptr;
        std::lock_guard lock(m_Mutex);
        if (kind == Command::Kind::Bytes) {
            // Stop may have set m_Queued to 0 while this chunk was being written; the min prevents
            // an unsigned wrap.
            m_Queued -= std::min(m_Queued, n);
            // 8 MiB / 256 KiB + 8 gives at most 40 spare chunks.
            if (m_Buffers.size() < MaxQueuedBytes / ChunkSize + 8) m_Buffers.push_back(std::move(command.bytes));
        } else if (done.id != 0) {
            m_Done.push_back(std::move(done));
        }
    }
}

std::string PackageInstaller::Execute(Command& command, const Hook& hook) {
    if (command.kind == Command::Kind::Work) return command.work();
    auto& s = *command.stream;
    switch (command.kind) {
        case Command::Kind::Bytes:
            if (command.epoch == s.epoch && !s.dropped.load(std::memory_order_relaxed)) s.Feed(command.bytes, m_Out);
            break;
        case Command::Kind::Restart: s.Reset(command.epoch); break;
        case Command::Kind::Finish:
            // The hook can poll the callback to return early, since Stop waits for the running
            // command.
            if (hook)
                hook(s.target.name, [this] {
                    std::lock_guard lock(m_Mutex);
                    return m_Stopping;
                });
            return s.Complete();
        case Command::Kind::Work: break;
    }
    return {};
}

}  // namespace Vesk::Framework::Detail
