#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/DownloadComponent.h"

namespace Vesk::Framework::Detail {

// Installs resource packages while they download: the compressed bytes go from the download
// manager (main thread) to one install thread, which inflates them, checksums what comes out and
// writes it to "<package>.install"; once the download is complete and verified, the thread
// checks the package's length and CRC-32 and renames the file into place. Memory stays bounded
// whatever the package size: at most MaxQueuedBytes wait for the thread (the transfers pause
// beyond that), plus one chunk being filled per download.
class PackageInstaller {
public:
    static constexpr size_t ChunkSize = 256 * 1024;
    static constexpr size_t MaxQueuedBytes = 8u << 20;

    struct Target {
        std::string name;  // the package's file name, for the test hook
        std::filesystem::path installPath;
        int64_t length = 0;
        uint32_t hash = 0;
        bool sync = false;  // fsync before the rename
    };
    struct Done {
        uint64_t id = 0;
        std::string error;  // empty: the package is in place
    };
    // Runs on the install thread before each package is checked and put in place.
    using Hook = std::function<void(const std::string& fileName, const std::function<bool()>& stopping)>;

    struct Stream;
    // One package's way in: the download manager writes to it on the main thread. Dropping the
    // last reference to an unfinished package removes its temporary file.
    class Sink : public DownloadSink {
    public:
        Sink(PackageInstaller& owner, std::shared_ptr<Stream> stream);
        ~Sink() override;
        int64_t Resume() override;
        void Restart() override;
        WriteResult Write(std::string_view bytes) override;
        std::string Error() const override;
        // Every byte is in: check the package and put it in place; reported by TakeDone.
        void Finish(uint64_t id);

    private:
        bool Failed() const;
        PackageInstaller& m_Owner;
        std::shared_ptr<Stream> m_Stream;
        uint64_t m_Epoch = 1;  // bumped by each restart; the thread drops bytes of older ones
        int64_t m_Held = 0;
        bool m_Stopped = false;  // the install thread is gone
        std::string m_Open;      // the chunk being filled
    };

    PackageInstaller();
    ~PackageInstaller();
    PackageInstaller(const PackageInstaller&) = delete;
    PackageInstaller& operator=(const PackageInstaller&) = delete;

    std::shared_ptr<Sink> NewSink(Target target);
    // Runs `work` on the install thread after everything handed over before it; its result (an
    // error text, empty on success) is reported by TakeDone under `id`, unless `id` is 0.
    void Post(uint64_t id, std::function<std::string()> work);
    void TakeDone(std::deque<Done>& into);
    void SetHook(Hook hook);
    // Finishes the command under way (a package being put in place is completed) and drops the
    // queued ones; their temporary files go with their last reference.
    void Stop();
    bool Stopped();

private:
    struct Command {
        enum class Kind { Bytes, Restart, Finish, Work } kind = Kind::Bytes;
        std::shared_ptr<Stream> stream;
        uint64_t epoch = 0;
        std::string bytes;
        uint64_t id = 0;
        std::function<std::string()> work;
    };
    enum class Pushed { Queued, Full, Stopped };
    // Full only when not forced; the command is moved from only when queued.
    Pushed Push(Command& command, bool force);
    std::string TakeBuffer();
    void Run();
    // The command's result, for Finish and Work.
    std::string Execute(Command& command, const Hook& hook);

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::deque<Command> m_Commands;      // under m_Mutex
    size_t m_Queued = 0;                 // bytes in m_Commands, under m_Mutex
    std::vector<std::string> m_Buffers;  // spare chunks, under m_Mutex
    std::deque<Done> m_Done;             // under m_Mutex
    Hook m_Hook;                         // under m_Mutex
    bool m_Stopping = false;             // under m_Mutex
    std::vector<unsigned char> m_Out;    // the thread's inflate output
    std::thread m_Thread;                // started and joined by the main thread
};

}  // namespace Vesk::Framework::Detail
