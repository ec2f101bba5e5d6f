// The updatable modes of the resource manager: version list, check and update.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "engine/Application.h"
#include "engine/AtomicFile.h"
#include "engine/Time.h"
#include "framework/DownloadComponent.h"
#include "framework/EventComponent.h"
#include "framework/GameEntry.h"
#include "framework/Log.h"
#include "framework/ResourceComponent.h"
#include "framework/Url.h"

namespace Vesk::Framework {
namespace fs = std::filesystem;

struct ResourceComponent::Pending {
    VersionResource resource;
    std::shared_ptr<Batch> batch;
    fs::path installPath, downloadPath;
    std::string uri;
    int retriesUsed = 0;  // attempts that failed the check after a complete download
    int serial = 0;
};

namespace {

EventComponent* Events() { return GameEntry::GetComponent<EventComponent>(); }

template <class T>
void FireNow(PoolRef<T>&& e) {
    if (auto* ev = Events()) ev->FireNow(Sender{}, std::move(e));
}

int64_t FileLength(const fs::path& file) {
    std::error_code ec;
    auto n = fs::file_size(file, ec);
    return ec ? -1 : static_cast<int64_t>(n);
}

// Each '/'-separated part escaped, so a name is always a path below the prefix.
// A package into place: a temporary file renamed over the target, so a killed run leaves the
// old file or the new one. Flushed to disk first only when asked (an fsync per file would make a
// thousand small resources take seconds).
bool WriteInstalled(const fs::path& target, const std::string& data, bool sync) {
    if (sync) return Engine::AtomicFile::Write(target, data);
    auto temp = target;
    temp += ".install";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out.write(data.data(), static_cast<std::streamsize>(data.size())) || !out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) fs::remove(temp, ec);
    return !ec;
}

std::string EscapePath(const std::string& name) {
    std::string out;
    size_t start = 0;
    while (true) {
        auto slash = name.find('/', start);
        out += Utility::Url::Escape(std::string_view(name).substr(start, slash - start));
        if (slash == std::string::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

}  // namespace

void ResourceComponent::SetUpdatePrefixUri(std::string uri) {
    while (!uri.empty() && uri.back() == '/') uri.pop_back();
    m_UpdatePrefixUri = std::move(uri);
}

std::string ResourceComponent::ResourceName(const VersionResource& r) const {
    return r.variant.empty() ? r.name : r.name + "." + r.variant;
}

std::optional<VersionList> ResourceComponent::ReadList(const fs::path& file) const {
    auto text = Engine::AtomicFile::Read(file);
    if (!text) return std::nullopt;
    try {
        return VersionList::Parse(*text, file.string());
    } catch (const VersionListError& e) {
        Log::Error("{0}", e.what());
        return std::nullopt;
    }
}

int ResourceComponent::GetInternalResourceVersion() {
    if (!m_VersionListLoaded) {
        m_VersionList = ReadList(m_ReadWritePath / VersionList::FileName);
        m_VersionListLoaded = true;
    }
    return m_VersionList ? m_VersionList->internalResourceVersion : -1;
}

ResourceComponent::CheckVersionListResult ResourceComponent::CheckVersionList(int latest) {
    return GetInternalResourceVersion() == latest && latest >= 0 ? CheckVersionListResult::Updated
                                                                 : CheckVersionListResult::NeedUpdate;
}

void ResourceComponent::UpdateVersionList(int length, int hash, int zipLength, int zipHash,
                                          UpdateVersionListCallbacks callbacks) {
    m_ListRequest = ListRequest{true, Engine::Time::frameCount, length, hash, zipLength, zipHash, std::move(callbacks)};
}

void ResourceComponent::RunUpdateVersionList() {
    auto req = std::move(m_ListRequest);
    m_ListRequest = {};
    auto fail = [&](const std::string& uri, const std::string& why) {
        if (req.callbacks.failure) req.callbacks.failure(uri, why);
    };
    auto stored = m_ReadWritePath / VersionList::FileName;
    if (req.length == -1 && req.hash == -1 && req.zipLength == -1 && req.zipHash == -1) {
        // No announced list: the stored one, else the one packaged with the application.
        if (auto list = ReadList(stored)) {
            m_VersionList = std::move(list);
            m_VersionListLoaded = true;
            if (req.callbacks.success) req.callbacks.success(stored.string(), stored.string());
            return;
        }
        auto packaged = m_ReadOnlyPath / VersionList::FileName;
        auto list = ReadList(packaged);
        if (!list) return fail(packaged.string(), "No version list is stored or packaged.");
        std::error_code ec;
        fs::create_directories(m_ReadWritePath, ec);
        if (!Engine::AtomicFile::Write(stored, list->ToJson()))
            return fail(packaged.string(), "Can not store the version list at '" + stored.string() + "'.");
        m_VersionList = std::move(list);
        m_VersionListLoaded = true;
        if (req.callbacks.success) req.callbacks.success(stored.string(), packaged.string());
        return;
    }
    auto uri = m_UpdatePrefixUri + "/" + VersionList::RemoteName(static_cast<uint32_t>(req.hash));
    auto* download = GameEntry::GetComponent<DownloadComponent>();
    if (!download) return fail(uri, "No download component.");
    if (req.length < 0 || req.zipLength < 0) return fail(uri, "The announced version list lengths are invalid.");
    std::error_code ec;
    fs::create_directories(m_ReadWritePath, ec);
    DownloadInfo info;
    info.downloadPath = m_ReadWritePath / (std::string(VersionList::FileName) + ".z");
    info.downloadUri = uri;
    info.expectedLength = req.zipLength;
    info.expectedCrc32 = static_cast<uint32_t>(req.zipHash);
    info.maxRetries = updateRetryCount;
    auto callbacks = req.callbacks;
    auto target = info.downloadPath;
    uint32_t hash = static_cast<uint32_t>(req.hash);
    size_t length = static_cast<size_t>(req.length);
    info.onSuccess = [this, callbacks, target, stored, hash, length, uri](const DownloadSuccessEventArgs&) {
        m_ListSerial = 0;
        std::string error;
        try {
            auto z = Engine::AtomicFile::Read(target);
            if (!z) throw VersionListError("the download vanished");
            auto text = Inflate(*z, length);
            if (Crc32(text) != hash) throw VersionListError("hash code mismatch");
            auto list = VersionList::Parse(text, uri);
            if (!Engine::AtomicFile::Write(stored, text))
                throw VersionListError("can not write '" + stored.string() + "'");
            m_VersionList = std::move(list);
            m_VersionListLoaded = true;
        } catch (const VersionListError& e) {
            error = e.what();
        }
        std::error_code ec2;
        fs::remove(target, ec2);
        if (error.empty()) {
            if (callbacks.success) callbacks.success(stored.string(), uri);
        } else if (callbacks.failure) {
            callbacks.failure(uri, "Version list is invalid: " + error);
        }
    };
    info.onFailure = [this, callbacks, uri](const DownloadFailureEventArgs& e) {
        if (e.WillRetry) return;
        m_ListSerial = 0;
        if (callbacks.failure) callbacks.failure(uri, e.ErrorMessage);
    };
    int serial = download->AddDownload(std::move(info));
    if (serial == 0) return fail(uri, "The download could not be added.");
    m_ListSerial = serial;
}

void ResourceComponent::CheckResources(CheckResourcesCompleteCallback callback) {
    m_CheckCallback = std::move(callback);
    m_CheckPending = true;
    m_CheckFrame = Engine::Time::frameCount;
}

void ResourceComponent::SaveLocalList() {
    std::error_code ec;
    fs::create_directories(m_ReadWritePath, ec);
    if (!Engine::AtomicFile::Write(m_ReadWritePath / VersionList::LocalFileName, m_LocalList.ToJson()))
        Log::Error("Can not write the local version list in '{0}'.", m_ReadWritePath.string());
}

void ResourceComponent::RunCheckResources() {
    m_CheckPending = false;
    auto callback = std::move(m_CheckCallback);
    m_CheckCallback = nullptr;
    GetInternalResourceVersion();
    if (!m_VersionList) {
        Log::Error("Check resources: there is no version list; update it first.");
        m_VersionList = VersionList{};
    }
    m_LocalList = ReadList(m_ReadWritePath / VersionList::LocalFileName).value_or(VersionList{});
    auto packaged = ReadList(m_ReadOnlyPath / VersionList::FileName).value_or(VersionList{});
    // Lookups by name and variant through indexes: a list of many thousand resources is checked
    // in linear time.
    auto key = [](const VersionResource& r) { return r.name + '\0' + r.variant; };
    std::unordered_map<std::string, const VersionResource*> shippedAt;
    for (auto& r : packaged.resources) shippedAt.emplace(key(r), &r);
    std::unordered_set<std::string> listed;
    for (auto& r : m_VersionList->resources) listed.insert(key(r));
    auto& local = m_LocalList.resources;
    std::unordered_map<std::string, size_t> localAt;
    for (size_t i = 0; i < local.size(); ++i) localAt.emplace(key(local[i]), i);
    std::vector<bool> stale(local.size(), false);  // installed entries that no longer verify
    int moved = 0, removed = 0;
    int64_t length = 0, zipLength = 0;
    bool localChanged = false;
    m_ToUpdate.clear();
    m_UsePackaged.clear();
    for (auto& r : m_VersionList->resources) {
        if (!Applies(r)) continue;
        auto at = localAt.find(key(r));
        const VersionResource* installed = at != localAt.end() && !stale[at->second] ? &local[at->second] : nullptr;
        if (installed && installed->hash == r.hash && installed->length == r.length &&
            FileLength(m_ReadWritePath / r.FileName()) == r.length)
            continue;
        if (installed) {
            stale[at->second] = true;
            localChanged = true;
        }
        // Installed by a run that was stopped before it recorded it: kept when it verifies.
        if (FileLength(m_ReadWritePath / r.FileName()) == r.length) {
            auto bytes = Engine::AtomicFile::Read(m_ReadWritePath / r.FileName());
            if (bytes && Crc32(*bytes) == r.hash) {
                if (at != localAt.end()) {
                    local[at->second] = r;
                    stale[at->second] = false;
                } else {
                    localAt.emplace(key(r), local.size());
                    local.push_back(r);
                    stale.push_back(false);
                }
                localChanged = true;
                continue;
            }
        }
        auto shipped = shippedAt.find(key(r));
        if (shipped != shippedAt.end() && shipped->second->hash == r.hash &&
            FileLength(m_ReadOnlyPath / r.FileName()) == r.length) {
            m_UsePackaged.insert(r.FileName());
            ++moved;
            continue;
        }
        m_ToUpdate.push_back(r);
        length += r.length;
        zipLength += r.compressedLength;
    }
    // Entries that no longer verify leave the record; installed resources the version list no
    // longer has leave the directory too.
    std::vector<VersionResource> kept;
    kept.reserve(local.size());
    for (size_t i = 0; i < local.size(); ++i) {
        if (stale[i]) continue;
        if (listed.contains(key(local[i]))) {
            kept.push_back(std::move(local[i]));
            continue;
        }
        std::error_code ec;
        fs::remove(m_ReadWritePath / local[i].FileName(), ec);
        ++removed;
        localChanged = true;
    }
    local = std::move(kept);
    if (localChanged) SaveLocalList();
    if (m_ToUpdate.empty()) BuildUpdatableIndex();
    if (callback) callback(moved, removed, static_cast<int>(m_ToUpdate.size()), length, zipLength);
}

void ResourceComponent::UpdateResources(UpdateResourcesCompleteCallback callback) {
    UpdateResources("", std::move(callback));
}

void ResourceComponent::UpdateResources(const std::string& group, UpdateResourcesCompleteCallback callback) {
    auto batch = std::make_shared<Batch>();
    batch->group = group;
    batch->callback = std::move(callback);
    std::vector<VersionResource> chosen;
    std::erase_if(m_ToUpdate, [&](const VersionResource& r) {
        bool in = group.empty() || std::find(r.groups.begin(), r.groups.end(), group) != r.groups.end();
        if (in) chosen.push_back(r);
        return in;
    });
    batch->remaining = static_cast<int>(chosen.size());
    m_Batches.push_back(batch);
    if (chosen.empty()) {
        FinishResource(std::make_shared<Pending>(Pending{{}, batch, {}, {}, {}, 0, 0}), true);
        return;
    }
    for (auto& r : chosen) {
        auto p = std::make_shared<Pending>();
        p->resource = r;
        p->batch = batch;
        p->installPath = m_ReadWritePath / r.FileName();
        p->downloadPath = m_ReadWritePath / (r.FileName() + ".z");
        p->uri = m_UpdatePrefixUri + "/" + EscapePath(r.RemoteName());
        m_Updating[r.FileName()] = p;
        StartResourceDownload(p);
    }
}

void ResourceComponent::StartResourceDownload(const std::shared_ptr<Pending>& p) {
    auto fields = [p] {
        ResourceUpdateFields f;
        f.Name = p->resource.variant.empty() ? p->resource.name : p->resource.name + "." + p->resource.variant;
        f.DownloadPath = p->installPath.string();
        f.DownloadUri = p->uri;
        f.CompressedLength = p->resource.compressedLength;
        f.Length = p->resource.length;
        return f;
    };
    auto* download = GameEntry::GetComponent<DownloadComponent>();
    if (!download) {
        auto f = fields();
        auto e = ResourceUpdateFailureEventArgs::Create(f);
        e->ErrorMessage = "No download component.";
        e->RetryCount = e->TotalRetryCount = updateRetryCount;
        FireNow(std::move(e));
        FinishResource(p, false);
        return;
    }
    std::error_code ec;
    fs::create_directories(p->downloadPath.parent_path(), ec);
    DownloadInfo info;
    info.downloadPath = p->downloadPath;
    info.downloadUri = p->uri;
    info.expectedLength = p->resource.compressedLength;
    info.expectedCrc32 = p->resource.compressedHash;
    info.maxRetries = std::max(0, updateRetryCount - p->retriesUsed);
    int base = p->retriesUsed;
    int total = updateRetryCount;
    info.onStart = [fields, base](const DownloadStartEventArgs& e) {
        auto ev = ResourceUpdateStartEventArgs::Create(fields());
        ev->CurrentLength = e.CurrentLength;
        ev->RetryCount = base + e.RetryCount;
        FireNow(std::move(ev));
    };
    info.onUpdate = [fields](const DownloadUpdateEventArgs& e) {
        auto ev = ResourceUpdateChangedEventArgs::Create(fields());
        ev->CurrentLength = e.CurrentLength;
        FireNow(std::move(ev));
    };
    info.onSuccess = [this, p](const DownloadSuccessEventArgs&) { InstallDownloaded(p); };
    info.onFailure = [this, p, fields, base, total](const DownloadFailureEventArgs& e) {
        auto ev = ResourceUpdateFailureEventArgs::Create(fields());
        ev->CurrentLength = e.CurrentLength;
        ev->RetryCount = base + e.RetryCount;
        ev->TotalRetryCount = total;
        ev->ErrorMessage = e.ErrorMessage;
        if (!e.WillRetry) ev->RetryCount = std::max(ev->RetryCount, total);
        FireNow(std::move(ev));
        if (!e.WillRetry) FinishResource(p, false);
    };
    p->serial = download->AddDownload(std::move(info));
    if (p->serial == 0) {
        auto ev = ResourceUpdateFailureEventArgs::Create(fields());
        ev->ErrorMessage = "The download could not be added.";
        ev->RetryCount = ev->TotalRetryCount = total;
        FireNow(std::move(ev));
        FinishResource(p, false);
    }
}

void ResourceComponent::RunRetries() {
    auto retry = std::move(m_Retry);
    m_Retry.clear();
    for (auto& p : retry) StartResourceDownload(p);
}

// The install thread: reads a finished download, inflates it, checks it and writes the package
// into place, so a large package never stalls a frame. It touches no component state; the main
// thread hands it paths and expectations and takes back an error text ("" on success), then does
// the bookkeeping and fires the events in a later frame. On shutdown the install under way is
// finished (its file is whole, and the next run's check adopts it) and the queued ones are
// dropped: their downloads stay on disk and are fetched again by the next run.
struct ResourceComponent::Installer {
    struct Job {
        uint64_t id = 0;
        std::string name;  // package file name, for the test hook
        fs::path downloadPath, installPath;
        size_t length = 0;
        uint32_t hash = 0;
        bool sync = false;
    };
    struct Done {
        uint64_t id = 0;
        std::string error;
    };

    ~Installer() { Stop(); }

    void Add(Job job) {
        {
            std::lock_guard lock(m_Mutex);
            if (m_Stopping) return;
            m_Jobs.push_back(std::move(job));
            if (!m_Thread.joinable()) m_Thread = std::thread([this] { Run(); });
        }
        m_Wake.notify_one();
    }
    void TakeDone(std::deque<Done>& into) {
        std::lock_guard lock(m_Mutex);
        for (auto& d : m_Done) into.push_back(std::move(d));
        m_Done.clear();
    }
    void SetHook(InstallHook hook) {
        std::lock_guard lock(m_Mutex);
        m_Hook = std::move(hook);
    }
    void Stop() {
        {
            std::lock_guard lock(m_Mutex);
            m_Stopping = true;
            m_Jobs.clear();
        }
        m_Wake.notify_all();
        if (m_Thread.joinable()) m_Thread.join();
    }

    // Main thread only: installs handed over and not yet reported, by id, with the frame they
    // were handed over in; finished ones waiting for their frame.
    struct Handed {
        std::shared_ptr<Pending> pending;
        int64_t frame = 0;
    };
    std::map<uint64_t, Handed> handed;
    std::deque<Done> ready;
    uint64_t nextId = 0;

private:
    void Run() {
        for (;;) {
            Job job;
            InstallHook hook;
            {
                std::unique_lock lock(m_Mutex);
                m_Wake.wait(lock, [this] { return m_Stopping || !m_Jobs.empty(); });
                if (m_Stopping) return;
                job = std::move(m_Jobs.front());
                m_Jobs.pop_front();
                hook = m_Hook;
            }
            if (hook)
                hook(job.name, [this] {
                    std::lock_guard lock(m_Mutex);
                    return m_Stopping;
                });
            auto error = Install(job);
            std::lock_guard lock(m_Mutex);
            m_Done.push_back({job.id, std::move(error)});
        }
    }
    static std::string Install(const Job& job) {
        std::string error;
        try {
            std::string data;
            {
                auto z = Engine::AtomicFile::Read(job.downloadPath);
                if (!z) throw VersionListError("the download vanished");
                data = Inflate(*z, job.length);
            }  // the compressed copy is freed before the write
            if (Crc32(data) != job.hash) throw VersionListError("hash code mismatch after decompression");
            if (!WriteInstalled(job.installPath, data, job.sync))
                throw VersionListError("can not write '" + job.installPath.string() + "'");
        } catch (const std::exception& e) {
            // Damaged data, or no memory for a huge package: a failed attempt either way.
            error = e.what();
            if (error.empty()) error = "install failed";
        }
        std::error_code ec;
        fs::remove(job.downloadPath, ec);
        return error;
    }

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::deque<Job> m_Jobs;   // under m_Mutex
    std::deque<Done> m_Done;  // under m_Mutex
    InstallHook m_Hook;       // under m_Mutex
    bool m_Stopping = false;  // under m_Mutex
    std::thread m_Thread;     // started and joined by the main thread
};

ResourceComponent::ResourceComponent() = default;

ResourceComponent::~ResourceComponent() { StopInstaller(); }

size_t ResourceComponent::InstallingCount() const { return m_Installer ? m_Installer->handed.size() : 0; }

void ResourceComponent::SetInstallHookForTests(InstallHook hook) {
    if (!m_Installer) m_Installer = std::make_unique<Installer>();
    m_Installer->SetHook(std::move(hook));
}

void ResourceComponent::StopInstaller() {
    if (!m_Installer) return;
    m_Installer->Stop();
    // Unreported installs are not recorded: the next run's check adopts the ones whose file is
    // in place and fetches the rest.
    m_Installer->handed.clear();
    m_Installer->ready.clear();
}

// The download manager outlives this component: its callbacks must not reach a destroyed one.
// Cancelled downloads keep their partial files for the next run to resume.
void ResourceComponent::CancelDownloads() {
    if (auto* download = GameEntry::GetComponent<DownloadComponent>()) {
        for (auto& [name, p] : m_Updating)
            if (p->serial != 0) download->RemoveDownload(p->serial);
        if (m_ListSerial != 0) download->RemoveDownload(m_ListSerial);
    }
    m_ListSerial = 0;
    m_Retry.clear();
}

void ResourceComponent::InstallDownloaded(const std::shared_ptr<Pending>& p) {
    if (!m_Installer) m_Installer = std::make_unique<Installer>();
    auto& in = *m_Installer;
    Installer::Job job;
    job.id = ++in.nextId;
    job.name = p->resource.FileName();
    job.downloadPath = p->downloadPath;
    job.installPath = p->installPath;
    job.length = static_cast<size_t>(p->resource.length);
    job.hash = p->resource.hash;
    job.sync = syncOnInstall;
    in.handed[job.id] = {p, Engine::Time::frameCount};
    in.Add(std::move(job));
}

void ResourceComponent::CompleteInstalls() {
    if (!m_Installer) return;
    auto& in = *m_Installer;
    in.TakeDone(in.ready);
    // In the order the downloads finished; each is taken off the queue before its events run,
    // so a throwing handler loses nothing and the rest wait for the next frame.
    while (!in.ready.empty()) {
        auto it = in.handed.find(in.ready.front().id);
        if (it == in.handed.end()) {
            in.ready.pop_front();
            continue;
        }
        // Handed over in this frame: reported from the next one, whatever the thread's speed.
        if (it->second.frame >= Engine::Time::frameCount) break;
        auto p = std::move(it->second.pending);
        auto error = std::move(in.ready.front().error);
        in.handed.erase(it);
        in.ready.pop_front();
        FinishInstall(p, error);
    }
}

void ResourceComponent::FinishInstall(const std::shared_ptr<Pending>& p, const std::string& error) {
    const auto& r = p->resource;
    ResourceUpdateFields f;
    f.Name = ResourceName(r);
    f.DownloadPath = p->installPath.string();
    f.DownloadUri = p->uri;
    f.CompressedLength = r.compressedLength;
    f.Length = r.length;
    if (!error.empty()) {
        // The server's compressed file matched its announcement but the content did not: a
        // broken publication. Counted against the same retries as a failed transfer.
        auto ev = ResourceUpdateFailureEventArgs::Create(f);
        ev->RetryCount = p->retriesUsed;
        ev->TotalRetryCount = updateRetryCount;
        ev->ErrorMessage = error;
        bool final = p->retriesUsed >= updateRetryCount;
        FireNow(std::move(ev));
        if (final) return FinishResource(p, false);
        ++p->retriesUsed;
        // Started from the next Update, like a retry of the download manager.
        m_Retry.push_back(p);
        return;
    }
    m_LocalList.internalResourceVersion = m_VersionList ? m_VersionList->internalResourceVersion : 0;
    m_LocalList.Put(r);
    m_LocalListDirty = true;  // written once per frame: a batch of small resources is one write
    auto ev = ResourceUpdateSuccessEventArgs::Create(f);
    ev->CurrentLength = r.compressedLength;
    FireNow(std::move(ev));
    FinishResource(p, true);
}

void ResourceComponent::FlushLocalList(bool force) {
    if (!m_LocalListDirty) return;
    // At most four writes a second while a batch runs: a kill loses at most that much
    // bookkeeping, and those resources are fetched again by the next run.
    auto now = std::chrono::steady_clock::now();
    if (!force && now - m_LocalListSaved < std::chrono::milliseconds(250)) return;
    m_LocalListSaved = now;
    m_LocalListDirty = false;
    SaveLocalList();
}

void ResourceComponent::FinishResource(const std::shared_ptr<Pending>& p, bool ok) {
    if (!p->resource.name.empty()) m_Updating.erase(p->resource.FileName());
    auto batch = p->batch;
    if (!ok) batch->failed = true;
    if (!p->resource.name.empty()) --batch->remaining;
    if (batch->remaining > 0) return;
    std::erase(m_Batches, batch);
    FlushLocalList(true);
    if (!batch->failed && m_ToUpdate.empty() && m_Updating.empty()) BuildUpdatableIndex();
    if (batch->callback) batch->callback(batch->group, !batch->failed);
}

void ResourceComponent::BuildUpdatableIndex() {
    if (!m_VersionList) return;
    std::vector<std::shared_ptr<ResourcePackage>> packages;
    std::map<std::string, std::shared_ptr<ResourcePackage>> index;
    auto list = m_VersionList->resources;
    // Variant-free resources first, so a variant's entries replace them.
    std::stable_sort(list.begin(), list.end(), [](const VersionResource& a, const VersionResource& b) {
        return a.variant.empty() > b.variant.empty();
    });
    for (auto& r : list) {
        if (!Applies(r)) continue;
        auto file = (m_UsePackaged.contains(r.FileName()) ? m_ReadOnlyPath : m_ReadWritePath) / r.FileName();
        try {
            ++m_Reads;
            auto pkg = std::make_shared<ResourcePackage>(ResourcePackage::Open(file));
            for (auto& n : pkg->Names()) index[n] = pkg;
            packages.push_back(std::move(pkg));
        } catch (const ResourcePackageError& e) {
            Log::Error("Resource '{0}' can not be opened: {1}", ResourceName(r), e.what());
        }
    }
    m_Packages = std::move(packages);
    m_Index = std::move(index);
    m_Cache.clear();
    m_Initialized = true;
    Log::Info("Updatable resources ready: {0} package(s), {1} asset(s).", m_Packages.size(), m_Index.size());
}

}  // namespace Vesk::Framework
