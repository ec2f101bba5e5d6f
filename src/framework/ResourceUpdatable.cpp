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
    // Other work whose outcome the main thread takes in a later frame, by id.
    struct Later {
        std::function<void(const std::string& thrown)> then;
        int64_t frame = 0;
    };
    std::map<uint64_t, Later> later;
    std::deque<Done> ready;
    uint64_t nextId = 0;
    // The record of installed resources (the local list): the thread's while it runs, the main
    // thread's once it has stopped.
    VersionList local;
    // Installs handed over with a write of the list.
    struct Puts {
        uint64_t n = 0;
        int version = 0;
        std::shared_ptr<const std::vector<VersionResource>> resources;
    };
    // Writes of the local list handed to the thread, and the last one it did; the installs of
    // those it may not have done yet.
    uint64_t listPosted = 0;
    std::atomic<uint64_t> listWritten{0};
    std::deque<Puts> unwritten;
    bool swept = false;  // the first download has cleared what older versions left
};

namespace {

bool AppliesTo(const VersionResource& r, const std::string& variant) {
    return r.variant.empty() || r.variant == variant;
}

std::string ResourceName(const VersionResource& r) { return r.variant.empty() ? r.name : r.name + "." + r.variant; }

std::optional<VersionList> ReadList(const fs::path& file) {
    auto text = Engine::AtomicFile::Read(file);
    if (!text) return std::nullopt;
    try {
        return VersionList::Parse(*text, file.string());
    } catch (const VersionListError& e) {
        Log::Error("{0}", e.what());
        return std::nullopt;
    }
}

std::shared_ptr<const VersionList> Shared(std::optional<VersionList> list) {
    return list ? std::make_shared<const VersionList>(std::move(*list)) : nullptr;
}

void WriteLocalList(const fs::path& dir, const VersionList& local) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!Engine::AtomicFile::Write(dir / VersionList::LocalFileName, local.ToJson()))
        Log::Error("Can not write the local version list in '{0}'.", dir.string());
}

}  // namespace

// The packages of an index being built, listed and opened on whichever thread runs Prepare and
// Open.
struct ResourceComponent::IndexBuild {
    std::vector<std::pair<std::string, fs::path>> files;  // (resource name, package file), in order
    std::vector<std::shared_ptr<ResourcePackage>> packages;
    std::map<std::string, std::shared_ptr<ResourcePackage>> index;
    std::vector<std::pair<std::string, std::string>> errors;  // (resource name, why)

    void Prepare(const VersionList& versions, const std::set<std::string>* usePackaged, const fs::path& readOnly,
                 const fs::path& readWrite, const std::string& variant) {
        auto list = versions.resources;
        // Variant-free resources first, so a variant's entries replace them.
        std::stable_sort(list.begin(), list.end(), [](const VersionResource& a, const VersionResource& b) {
            return a.variant.empty() > b.variant.empty();
        });
        for (auto& r : list) {
            if (!AppliesTo(r, variant)) continue;
            bool packaged = usePackaged && usePackaged->contains(r.FileName());
            files.emplace_back(ResourceName(r), (packaged ? readOnly : readWrite) / r.FileName());
        }
    }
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

int ResourceComponent::GetInternalResourceVersion() {
    if (!m_VersionListLoaded) {
        m_VersionList = Shared(ReadList(m_ReadWritePath / VersionList::FileName));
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
    // The list is read, checked and stored by the install thread; its callbacks come after.
    struct Outcome {
        std::shared_ptr<const VersionList> list;
        std::string from, error, errorUri;
    };
    auto out = std::make_shared<Outcome>();
    auto finish = [this, out, callbacks = req.callbacks, stored](const std::string& thrown) {
        --m_ListJobs;
        if (!thrown.empty() && out->error.empty()) out->error = thrown;
        if (!out->list || !out->error.empty()) {
            if (callbacks.failure) callbacks.failure(out->errorUri, out->error);
            return;
        }
        m_VersionList = out->list;
        m_VersionListLoaded = true;
        if (callbacks.success) callbacks.success(stored.string(), out->from);
    };
    if (req.length == -1 && req.hash == -1 && req.zipLength == -1 && req.zipHash == -1) {
        // No announced list: the stored one, else the one packaged with the application.
        ++m_ListJobs;
        OffFrame(
            [out, stored, packaged = m_ReadOnlyPath / VersionList::FileName, dir = m_ReadWritePath] {
                out->errorUri = packaged.string();
                if ((out->list = Shared(ReadList(stored)))) {
                    out->from = stored.string();
                    return;
                }
                auto list = ReadList(packaged);
                if (!list) {
                    out->error = "No version list is stored or packaged.";
                    return;
                }
                std::error_code ec;
                fs::create_directories(dir, ec);
                if (!Engine::AtomicFile::Write(stored, list->ToJson())) {
                    out->error = "Can not store the version list at '" + stored.string() + "'.";
                    return;
                }
                out->list = Shared(std::move(list));
                out->from = packaged.string();
            },
            std::move(finish));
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
    info.onSuccess = [this, out, finish, target, stored, hash, length, uri](const DownloadSuccessEventArgs&) {
        m_ListSerial = 0;
        ++m_ListJobs;
        OffFrame(
            [out, target, stored, hash, length, uri] {
                out->errorUri = out->from = uri;
                try {
                    auto z = Engine::AtomicFile::Read(target);
                    if (!z) throw VersionListError("the download vanished");
                    auto text = Inflate(*z, length);
                    if (Crc32(text) != hash) throw VersionListError("hash code mismatch");
                    auto list = VersionList::Parse(text, uri);
                    if (!Engine::AtomicFile::Write(stored, text))
                        throw VersionListError("can not write '" + stored.string() + "'");
                    out->list = std::make_shared<const VersionList>(std::move(list));
                } catch (const std::exception& e) {
                    out->error = std::string("Version list is invalid: ") + e.what();
                }
                std::error_code ec2;
                fs::remove(target, ec2);
            },
            finish);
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
    StartInstaller();
    auto* in = m_Installer.get();
    Installer::Puts puts{++in->listPosted, m_LocalVersion,
                         std::make_shared<const std::vector<VersionResource>>(std::move(m_LocalPuts))};
    m_LocalPuts.clear();
    auto apply = [](VersionList& local, const Installer::Puts& p) {
        if (p.resources->empty()) return;
        local.internalResourceVersion = p.version;
        for (auto& r : *p.resources) local.Put(r);
    };
    if (in->Stopped()) {
        apply(in->local, puts);
        WriteLocalList(m_ReadWritePath, in->local);
        in->listWritten.store(puts.n, std::memory_order_release);
        return;
    }
    // While an update runs the record, its serialisation and the fsync stay off the frame,
    // ordered after the installs it records; the installs of a write the thread had not done
    // when it stopped are recorded again on the way out.
    while (!in->unwritten.empty() && in->unwritten.front().n <= in->listWritten.load(std::memory_order_acquire))
        in->unwritten.pop_front();
    in->unwritten.push_back(puts);
    in->Post(0, [in, puts, apply, dir = m_ReadWritePath] {
        apply(in->local, puts);
        WriteLocalList(dir, in->local);
        in->listWritten.store(puts.n, std::memory_order_release);
        return std::string();
    });
}

// What the check finds, worked out on the install thread from what the main thread handed it.
struct ResourceComponent::CheckOutcome {
    std::shared_ptr<const VersionList> list;  // null: not loaded yet
    bool listChanged = false;                 // the check loaded (or replaced) the version list
    fs::path readOnly, readWrite;
    std::string variant;

    std::vector<VersionResource> toUpdate;
    std::shared_ptr<const std::set<std::string>> usePackaged;
    std::shared_ptr<IndexBuild> index;  // opened when nothing is left to update
    int moved = 0, removed = 0;
    int64_t length = 0, zipLength = 0;

    void Run(VersionList& record, bool listLoaded);
};

void ResourceComponent::CheckOutcome::Run(VersionList& record, bool listLoaded) {
    if (!listLoaded) {
        list = Shared(ReadList(readWrite / VersionList::FileName));
        listChanged = true;
    }
    if (!list) {
        Log::Error("Check resources: there is no version list; update it first.");
        list = std::make_shared<const VersionList>();
        listChanged = true;
    }
    record = ReadList(readWrite / VersionList::LocalFileName).value_or(VersionList{});
    auto packaged = ReadList(readOnly / VersionList::FileName).value_or(VersionList{});
    // Lookups by name and variant through indexes: a list of many thousand resources is checked
    // in linear time.
    auto key = [](const VersionResource& r) { return r.name + '\0' + r.variant; };
    std::unordered_map<std::string, const VersionResource*> shippedAt;
    for (auto& r : packaged.resources) shippedAt.emplace(key(r), &r);
    std::unordered_set<std::string> listed;
    for (auto& r : list->resources) listed.insert(key(r));
    auto& local = record.resources;
    std::unordered_map<std::string, size_t> localAt;
    for (size_t i = 0; i < local.size(); ++i) localAt.emplace(key(local[i]), i);
    std::vector<bool> stale(local.size(), false);  // installed entries that no longer verify
    bool localChanged = false;
    auto use = std::make_shared<std::set<std::string>>();
    for (auto& r : list->resources) {
        if (!AppliesTo(r, variant)) continue;
        auto at = localAt.find(key(r));
        const VersionResource* installed = at != localAt.end() && !stale[at->second] ? &local[at->second] : nullptr;
        if (installed && installed->hash == r.hash && installed->length == r.length &&
            FileLength(readWrite / r.FileName()) == r.length)
            continue;
        if (installed) {
            stale[at->second] = true;
            localChanged = true;
        }
        // Installed by a run that was stopped before it recorded it: kept when it verifies.
        if (FileLength(readWrite / r.FileName()) == r.length) {
            if (FileCrc32(readWrite / r.FileName()) == r.hash) {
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
            FileLength(readOnly / r.FileName()) == r.length) {
            use->insert(r.FileName());
            ++moved;
            continue;
        }
        toUpdate.push_back(r);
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
        fs::remove(readWrite / local[i].FileName(), ec);
        ++removed;
        localChanged = true;
    }
    local = std::move(kept);
    if (localChanged) WriteLocalList(readWrite, record);
    if (toUpdate.empty()) {
        index = std::make_shared<IndexBuild>();
        index->Prepare(*list, use.get(), readOnly, readWrite, variant);
        index->Open();
    }
    usePackaged = std::move(use);
}

void ResourceComponent::RunCheckResources() {
    // A version list still being stored is the one to check against.
    if (m_ListJobs > 0) return;
    m_CheckPending = false;
    auto callback = std::move(m_CheckCallback);
    m_CheckCallback = nullptr;
    // The check reads the record as the install thread last wrote it.
    FlushLocalList(true);
    StartInstaller();
    auto* in = m_Installer.get();
    auto c = std::make_shared<CheckOutcome>();
    c->list = m_VersionList;
    c->readOnly = m_ReadOnlyPath;
    c->readWrite = m_ReadWritePath;
    c->variant = m_CurrentVariant;
    OffFrame([in, c, loaded = m_VersionListLoaded] { c->Run(in->local, loaded); },
             [this, c, callback = std::move(callback)](const std::string& thrown) {
                 if (!thrown.empty()) throw std::runtime_error("Check resources failure: " + thrown);
                 if (c->listChanged) {
                     m_VersionList = c->list;
                     m_VersionListLoaded = true;
                 }
                 m_ToUpdate = std::move(c->toUpdate);
                 m_UsePackaged = c->usePackaged;
                 if (c->index) ApplyIndex(*c->index);
                 if (callback)
                     callback(c->moved, c->removed, static_cast<int>(m_ToUpdate.size()), c->length, c->zipLength);
             });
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
        if (in) chosen.push_back(std::move(r));
        return in;
    });
    batch->remaining = static_cast<int>(chosen.size());
    m_Batches.push_back(batch);
    if (chosen.empty()) {
        FinishResource(std::make_shared<Pending>(Pending{{}, batch, {}, {}, {}, 0, 0}), true);
        return;
    }
    batch->prefixUri = m_UpdatePrefixUri;
    batch->dir = m_ReadWritePath;
    for (auto& r : chosen) {
        auto p = std::make_shared<Pending>();
        p->resource = std::move(r);
        p->batch = batch;
        m_ToStart.push_back(std::move(p));
    }
    StartQueued(false);
}

// The downloads of a batch are handed to the download manager in order, a few frames' worth at a
// time, so a batch of many thousand resources costs no frame more than a small one. Everything
// still queued goes at once when a transfer is to be retried: the download manager queues its
// retry after every download handed to it, as it did when the batch was handed over whole.
void ResourceComponent::StartQueued(bool all) {
    constexpr size_t MaxPerFrame = 64;
    auto* download = GameEntry::GetComponent<DownloadComponent>();
    for (size_t n = 0; !m_ToStart.empty(); ++n) {
        if (!all && (n >= MaxPerFrame || (download && download->WaitingTaskCount() >= MaxPerFrame))) break;
        auto p = std::move(m_ToStart.front());
        m_ToStart.pop_front();
        if (p->uri.empty()) {
            p->installPath = p->batch->dir / p->resource.FileName();
            p->uri = p->batch->prefixUri + "/" + EscapePath(p->resource.RemoteName());
        }
        m_Updating[p->resource.FileName()] = p;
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
    SweepOldDownloads();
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
        if (e.WillRetry)
            StartQueued(true);
        else
            FinishResource(p, false);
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
    for (auto& p : retry) m_ToStart.push_back(std::move(p));
}

ResourceComponent::ResourceComponent() = default;

ResourceComponent::~ResourceComponent() { StopInstaller(); }

size_t ResourceComponent::InstallingCount() const { return m_Installer ? m_Installer->handed.size() : 0; }

void ResourceComponent::SetInstallHookForTests(InstallHook hook) {
    StartInstaller();
    m_Installer->SetHook(std::move(hook));
}

void ResourceComponent::StartInstaller() {
    if (!m_Installer) m_Installer = std::make_unique<Installer>();
}

void ResourceComponent::SweepOldDownloads() {
    if (m_Installer->swept) return;
    m_Installer->swept = true;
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
    auto& in = *m_Installer;
    in.handed.clear();
    in.sealed.clear();
    in.later.clear();
    in.ready.clear();
    for (auto& [name, p] : m_Updating) p->sink.reset();
    // The thread is gone: the installs of the writes it did not do join the record, written on
    // the way out.
    const uint64_t written = in.listWritten.load(std::memory_order_acquire);
    for (auto& puts : in.unwritten) {
        if (puts.n <= written || puts.resources->empty()) continue;
        in.local.internalResourceVersion = puts.version;
        for (auto& r : *puts.resources) in.local.Put(r);
        m_LocalListDirty = true;
    }
    in.unwritten.clear();
}

void ResourceComponent::OffFrame(std::function<void()> work, std::function<void(const std::string&)> then) {
    StartInstaller();
    auto& in = *m_Installer;
    if (in.Stopped()) {
        std::string thrown;
        try {
            work();
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        if (then) then(thrown);
        return;
    }
    uint64_t id = ++in.nextId;
    in.later[id] = {std::move(then), Engine::Time::frameCount};
    in.Post(id, [work = std::move(work)] {
        work();
        return std::string();
    });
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
    m_ToStart.clear();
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
    // so a throwing handler loses nothing and the rest wait for the next frame. A frame reports
    // a bounded number: a thread that fell behind does not hand one frame a thousand reports.
    constexpr int MaxPerFrame = 64;
    for (int n = 0; n < MaxPerFrame && !in.ready.empty(); ++n) {
        uint64_t id = in.ready.front().id;
        if (auto it = in.handed.find(id); it != in.handed.end()) {
            // Handed over in this frame: reported from the next one, whatever the thread's speed.
            if (it->second.frame >= Engine::Time::frameCount) break;
            auto p = std::move(it->second.pending);
            auto error = std::move(in.ready.front().error);
            in.handed.erase(it);
            in.ready.pop_front();
            FinishInstall(p, error);
        } else if (auto later = in.later.find(id); later != in.later.end()) {
            if (later->second.frame >= Engine::Time::frameCount) break;
            auto then = std::move(later->second.then);
            auto thrown = std::move(in.ready.front().error);
            in.later.erase(later);
            in.ready.pop_front();
            if (then) then(thrown);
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
    m_LocalVersion = m_VersionList ? m_VersionList->internalResourceVersion : 0;
    m_LocalPuts.push_back(r);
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
    bool index = !batch->failed && m_ToUpdate.empty() && m_Updating.empty() && m_ToStart.empty();
    FlushLocalList(true);
    if (!index || !m_Installer || p->resource.name.empty()) {
        if (index && m_VersionList) {
            IndexBuild build;
            build.Prepare(*m_VersionList, m_UsePackaged.get(), m_ReadOnlyPath, m_ReadWritePath, m_CurrentVariant);
            build.Open();
            ApplyIndex(build);
        }
        return ReportBatch(*batch);
    }
    // Listing and opening every package (a thousand files for a thousand small resources) runs
    // on the install thread after the list's last write; the update is reported once both are
    // done.
    auto& in = *m_Installer;
    uint64_t id = ++in.nextId;
    auto build = index && m_VersionList ? std::make_shared<IndexBuild>() : nullptr;
    in.sealed[id] = {batch, build, Engine::Time::frameCount};
    in.Post(id, [build, list = m_VersionList, use = m_UsePackaged, ro = m_ReadOnlyPath, rw = m_ReadWritePath,
                 variant = m_CurrentVariant] {
        if (!build) return std::string();
        build->Prepare(*list, use.get(), ro, rw, variant);
        build->Open();
        return std::string();
    });
}

void ResourceComponent::ReportBatch(const Batch& batch) {
    if (batch.callback) batch.callback(batch.group, !batch.failed);
}

void ResourceComponent::ApplyIndex(IndexBuild& build) {
    m_Reads += build.files.size();
    for (auto& [name, why] : build.errors) Log::Error("Resource '{0}' can not be opened: {1}", name, why);
    // The packages and assets the new index replaces are closed and freed off the frame.
    if (m_Installer && !m_Installer->Stopped() && (!m_Packages.empty() || !m_Cache.empty())) {
        struct Retired {
            std::vector<std::shared_ptr<ResourcePackage>> packages;
            std::map<std::string, std::shared_ptr<ResourcePackage>> index;
            std::map<std::string, Cached> cache;
        };
        auto old = std::make_shared<Retired>(Retired{std::move(m_Packages), std::move(m_Index), std::move(m_Cache)});
        m_Installer->Post(0, [old = std::move(old)]() mutable {
            old.reset();
            return std::string();
        });
    }
    m_Packages = std::move(build.packages);
    m_Index = std::move(build.index);
    m_Cache.clear();
    m_Initialized = true;
    Log::Info("Updatable resources ready: {0} package(s), {1} asset(s).", m_Packages.size(), m_Index.size());
}

}  // namespace Vesk::Framework
