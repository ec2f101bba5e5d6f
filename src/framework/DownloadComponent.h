#pragma once
#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/DownloadEventArgs.h"
#include "framework/FrameworkComponent.h"

namespace Vesk::Framework {

// Takes a download's bytes as they arrive, in place of the ".download" file, so a consumer can
// process them while the transfer runs. Called on the main thread only; keep each call short.
class DownloadSink {
public:
    enum class WriteResult { Taken, Full, Failed };
    virtual ~DownloadSink() = default;
    // An attempt begins: the bytes of the file the sink holds and can go on after (a Range
    // request asks for the rest), or 0 when it holds none it can use.
    virtual int64_t Resume() = 0;
    // Drops every byte taken: the next bytes are the file's first.
    virtual void Restart() = 0;
    // The next bytes of the file. Full takes nothing and pauses the transfer until the next
    // frame; Failed ends the attempt with Error(), and the next one starts over.
    virtual WriteResult Write(std::string_view bytes) = 0;
    virtual std::string Error() const = 0;
};

// One download. The optional checks run on the complete file before it is put in place.
struct DownloadInfo {
    std::filesystem::path downloadPath;
    std::string downloadUri;
    std::any userData;
    std::optional<int64_t> expectedLength;
    std::optional<uint32_t> expectedCrc32;  // zlib's CRC-32
    std::string expectedMd5;                // 32 hexadecimal digits, either case; empty: not checked
    int maxRetries = -1;                    // retries after the first attempt; <0 takes the component's
    // Optional: receives the bytes instead of a file. downloadPath then only names the download
    // (no file is written there), the checks run over the bytes the sink took, and success means
    // they are all in the sink; a retry resumes after what the sink holds.
    std::shared_ptr<DownloadSink> sink;
    // Optional, called on the main thread just before the matching event is fired.
    std::function<void(const DownloadStartEventArgs&)> onStart;
    std::function<void(const DownloadUpdateEventArgs&)> onUpdate;
    std::function<void(const DownloadSuccessEventArgs&)> onSuccess;
    std::function<void(const DownloadFailureEventArgs&)> onFailure;
};

// Downloads to files on libcurl's multi interface, driven from Update on the main thread.
//
// Data goes to "<path>.download" and is renamed to <path> only when complete and verified, so a
// killed run never leaves a half file under the final name; the next attempt (or run) resumes the
// ".download" file with a Range request when the server honours it and starts over when not.
// A failed attempt is retried up to the retry limit (a corrupt file starts from scratch); each
// failure is an event telling whether another attempt follows. Events and callbacks come in a
// frame after the one the download was added in.
class DownloadComponent : public FrameworkComponent {
public:
    DownloadComponent();
    ~DownloadComponent() override;

    int maxConcurrentDownloads = 4;
    int retryCount = 3;       // retries after the first attempt, unless a download sets its own
    float retryDelay = 1.0f;  // seconds between a failed attempt and the next
    float timeout = 30.0f;    // seconds without a byte (or to connect) before an attempt fails
    bool resume = true;       // continue an existing ".download" file
    // Flush each file to disk before the rename, so that it also survives a power loss. Off by
    // default: an fsync can stall the frame for tens of milliseconds, and a killed process never
    // leaves a half file either way (the caller's length or hash check catches what a power
    // loss could damage).
    bool syncOnInstall = false;
    // Bytes all downloads together may take in one Update (0: no limit); bounds the main
    // thread's work per frame, since a fast link could otherwise deliver megabytes per poll.
    size_t maxBytesPerFrame = 4u * 1024 * 1024;
    // Seconds of the main thread's time all downloads together may take in one Update (0: no
    // limit): on a loaded machine the byte budget alone can take longer than a frame.
    float maxSecondsPerFrame = 0.004f;
    float speedWindow = 1.0f;  // seconds over which CurrentSpeed averages
    // Seconds on a monotonic clock; tests replace it to drive retry delays and the speed window.
    std::function<double()> clock;

    // Returns the serial id (from 1), or 0 with an error logged when the path or address is
    // empty or another download already writes to the same path.
    int AddDownload(std::filesystem::path downloadPath, std::string downloadUri, std::any userData = {});
    int AddDownload(DownloadInfo info);

    // Cancels: no more events; a started ".download" file stays for a later resume.
    bool RemoveDownload(int serialId);
    int RemoveAllDownloads();
    bool HasDownload(int serialId) const;

    // Bytes per second received by all downloads over the last speedWindow seconds.
    float CurrentSpeed() const;
    size_t WaitingTaskCount() const;
    size_t WorkingAgentCount() const;

    static std::filesystem::path PartialPath(const std::filesystem::path& downloadPath);

    void Update() override;
    void OnDestroy() override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

}  // namespace Vesk::Framework
