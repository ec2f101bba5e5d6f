// The updatable modes of the resource manager: version list, check and update.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "engine/Application.h"
#include "engine/AtomicFile.h"
#include "engine/Time.h"
#include "framework/DownloadComponent.h"
#include "framework/EventComponent.h"
#include "framework/GameEntry.h"
#include "framework/Log.h"
#include "framework/PackageInstaller.h"
#include "framework/ResourceComponent.h"
#include "framework/Url.h"

namespace Vesk::Framework {
namespace fs = std::filesystem;

struct ResourceComponent::Pending {
    VersionResource resource;
    std::shared_ptr<Batch> batch;
    fs::path installPath;
    std::shared_ptr<Detail::PackageInstaller::Sink> sink;  // the current attempt's way in
    std::string uri;
    int retriesUsed = 0;  // attempts that failed the check after a complete download
    int serial = 0;
};

// The install thread's side of the update (PackageInstaller), with what the main thread keeps
// about the packages handed over: each download, once complete, is checked and put in place
// there, and its result is reported by the main thread in a later frame. On shutdown the package
// being put in place is finished (its file is whole, and the next run's check adopts it) and the
// rest are dropped with their temporary files; the next run fetches them again.
struct ResourceComponent::Installer : Detail::PackageInstaller {
    // Installs handed over and not yet reported, by id, with the frame they were handed over in;
    // finished ones waiting for their frame.
    struct Handed {
        std::shared_ptr<Pending> pending;
        int64_t frame = 0;
    };
    std::map<uint64_t, Handed> handed;
    // Batches whose last list write and package opening run on the thread, by id.
    struct Sealed {
        std::shared_ptr<Batch> batch;
        std::shared_ptr<IndexBuild> index;  // null: the batch leaves the index as it is
        int64_t frame = 0;
    };
    std::map<uint64_t, Sealed> sealed;
    std::deque<Done> ready;
    uint64_t nextId = 0;
    // Writes of the local list handed to the thread, and the last one it did.
    uint64_t listPosted = 0;
    std::atomic<uint64_t> listWritten{0};
};

// The packages of an index being built, opened on whichever thread runs Open.
struct ResourceComponent::IndexBuild {
    std::vector<std::pair<std::string, fs::path>> files;  // (resource name, package file), in order
    std::vector<std::shared_ptr<ResourcePackage>> packages;
    std::map<std::string, std::shared_ptr<ResourcePackage>> index;
    std::vector<std::pair<std::string, std::string>> errors;  // (resource name, why)

    void Open() {
        for (auto& [name, file] : files) {
            try {
                auto pkg = std::make_shared<ResourcePackage>(ResourcePackage::Open(file));
                for (auto& n : pkg->Names()) index[n] = pkg;
                packages.push_back(std::move(pkg));
            } catch (const ResourcePackageError& e) {
                errors.emplace_back(name, e.what());
            }
        }
    }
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

// The CRC-32 of a file read in blocks (nothing when it can not be read), so checking a large
// package never holds it in memory.
std::optional<uint32_t> FileCrc32(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<unsigned char> buf(1 << 20);
    uLong crc = crc32(0L, Z_NULL, 0);
    ssize_t n = 0;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) crc = crc32(crc, buf.data(), static_cast<uInt>(n));
    ::close(fd);
    if (n < 0) return std::nullopt;
    return static_cast<uint32_t>(crc);
}

// Each '/'-separated part escaped, so a name is always a path below the prefix.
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
    auto write = [dir = m_ReadWritePath, text = m_LocalList.ToJson()] {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (!Engine::AtomicFile::Write(dir / VersionList::LocalFileName, text))
            Log::Error("Can not write the local version list in '{0}'.", dir.string());
        return std::string();
    };
    // While an update runs its fsync stays off the frame, ordered after the installs it records;
    // one the thread had not done when it stopped is done again on the way out.
    if (m_Installer && !m_Installer->Stopped()) {
        auto* in = m_Installer.get();
        uint64_t n = ++in->listPosted;
        in->Post(0, [in, n, write = std::move(write)] {
            write();
            in->listWritten.store(n, std::memory_order_release);
            return std::string();
        });
    } else {
        write();
    }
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
    // While the install thread still has a write of it to do, the record in memory is the newer.
    bool written = !m_Installer || m_Installer->listWritten.load(std::memory_order_acquire) == m_Installer->listPosted;
    if (written) m_LocalList = ReadList(m_ReadWritePath / VersionList::LocalFileName).value_or(VersionList{});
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
            if (FileCrc32(m_ReadWritePath / r.FileName()) == r.hash) {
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
    StartInstaller();
    // Inflated, checked and written while it downloads; downloadPath only names the download.
    p->sink = m_Installer->NewSink(
        {p->resource.FileName(), p->installPath, p->resource.length, p->resource.hash, syncOnInstall});
    DownloadInfo info;
    info.downloadPath = p->installPath;
    info.downloadUri = p->uri;
    info.sink = p->sink;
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

ResourceComponent::ResourceComponent() = default;

ResourceComponent::~ResourceComponent() { StopInstaller(); }

size_t ResourceComponent::InstallingCount() const { return m_Installer ? m_Installer->handed.size() : 0; }

void ResourceComponent::SetInstallHookForTests(InstallHook hook) {
    StartInstaller();
    m_Installer->SetHook(std::move(hook));
}

void ResourceComponent::StartInstaller() {
    if (m_Installer) return;
    m_Installer = std::make_unique<Installer>();
    // The compressed downloads that versions before streamed installs kept are of no more use.
    m_Installer->Post(0, [dir = m_ReadWritePath] {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            auto name = it->path().filename().string();
            if (name.ends_with(".vpk.z") || name.ends_with(".vpk.z.download")) fs::remove(it->path(), ec);
        }
        return std::string();
    });
}

void ResourceComponent::StopInstaller() {
    if (!m_Installer) return;
    m_Installer->Stop();
    // Unreported installs are not recorded: the next run's check adopts the ones whose file is
    // in place and fetches the rest. Unfinished packages lose their temporary files.
    m_Installer->handed.clear();
    m_Installer->sealed.clear();
    m_Installer->ready.clear();
    for (auto& [name, p] : m_Updating) p->sink.reset();
    if (m_Installer->listWritten.load(std::memory_order_acquire) != m_Installer->listPosted) m_LocalListDirty = true;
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
    auto& in = *m_Installer;
    uint64_t id = ++in.nextId;
    in.handed[id] = {p, Engine::Time::frameCount};
    p->sink->Finish(id);
}

void ResourceComponent::CompleteInstalls() {
    if (!m_Installer) return;
    auto& in = *m_Installer;
    in.TakeDone(in.ready);
    // In the order the downloads finished; each is taken off the queue before its events run,
    // so a throwing handler loses nothing and the rest wait for the next frame.
    while (!in.ready.empty()) {
        uint64_t id = in.ready.front().id;
        if (auto it = in.handed.find(id); it != in.handed.end()) {
            // Handed over in this frame: reported from the next one, whatever the thread's speed.
            if (it->second.frame >= Engine::Time::frameCount) break;
            auto p = std::move(it->second.pending);
            auto error = std::move(in.ready.front().error);
            in.handed.erase(it);
            in.ready.pop_front();
            FinishInstall(p, error);
        } else if (auto at = in.sealed.find(id); at != in.sealed.end()) {
            if (at->second.frame >= Engine::Time::frameCount) break;
            auto sealed = std::move(at->second);
            in.sealed.erase(at);
            in.ready.pop_front();
            if (sealed.index) ApplyIndex(*sealed.index);
            ReportBatch(*sealed.batch);
        } else {
            in.ready.pop_front();
        }
    }
}

void ResourceComponent::FinishInstall(const std::shared_ptr<Pending>& p, const std::string& error) {
    p->sink.reset();  // this attempt is over; a retry makes a new one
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
    p->sink.reset();
    if (!p->resource.name.empty()) m_Updating.erase(p->resource.FileName());
    auto batch = p->batch;
    if (!ok) batch->failed = true;
    if (!p->resource.name.empty()) --batch->remaining;
    if (batch->remaining > 0) return;
    std::erase(m_Batches, batch);
    bool index = !batch->failed && m_ToUpdate.empty() && m_Updating.empty();
    FlushLocalList(true);
    if (!index || !m_Installer || p->resource.name.empty()) {
        if (index) BuildUpdatableIndex();
        return ReportBatch(*batch);
    }
    // Opening every package (a thousand files for a thousand small resources) runs on the
    // install thread after the list's last write; the update is reported once both are done.
    auto& in = *m_Installer;
    uint64_t id = ++in.nextId;
    auto build = index ? PrepareIndex() : nullptr;
    in.sealed[id] = {batch, build, Engine::Time::frameCount};
    in.Post(id, [build] {
        if (build) build->Open();
        return std::string();
    });
}

void ResourceComponent::ReportBatch(const Batch& batch) {
    if (batch.callback) batch.callback(batch.group, !batch.failed);
}

void ResourceComponent::BuildUpdatableIndex() {
    if (auto build = PrepareIndex()) {
        build->Open();
        ApplyIndex(*build);
    }
}

std::shared_ptr<ResourceComponent::IndexBuild> ResourceComponent::PrepareIndex() const {
    if (!m_VersionList) return nullptr;
    auto build = std::make_shared<IndexBuild>();
    auto list = m_VersionList->resources;
    // Variant-free resources first, so a variant's entries replace them.
    std::stable_sort(list.begin(), list.end(), [](const VersionResource& a, const VersionResource& b) {
        return a.variant.empty() > b.variant.empty();
    });
    for (auto& r : list) {
        if (!Applies(r)) continue;
        auto file = (m_UsePackaged.contains(r.FileName()) ? m_ReadOnlyPath : m_ReadWritePath) / r.FileName();
        build->files.emplace_back(ResourceName(r), std::move(file));
    }
    return build;
}

void ResourceComponent::ApplyIndex(IndexBuild& build) {
    m_Reads += build.files.size();
    for (auto& [name, why] : build.errors) Log::Error("Resource '{0}' can not be opened: {1}", name, why);
    m_Packages = std::move(build.packages);
    m_Index = std::move(build.index);
    m_Cache.clear();
    m_Initialized = true;
    Log::Info("Updatable resources ready: {0} package(s), {1} asset(s).", m_Packages.size(), m_Index.size());
}

}  // namespace Vesk::Framework
