#pragma once
#include <any>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/FrameworkComponent.h"
#include "framework/ResourcePackage.h"
#include "framework/ResourceUpdateEventArgs.h"
#include "framework/VersionList.h"

namespace Vesk::Framework {

// Where resources come from outside the editor: the framework's numbering.
enum class ResourceMode { Unspecified = 0, Package = 1, Updatable = 2, UpdatableWhilePlaying = 3 };

enum class LoadResourceStatus {
    Success = 0,
    NotExist = 1,
    NotReady = 2,
    DependencyError = 3,
    TypeError = 4,
    AssetError = 5
};
std::string_view ToString(LoadResourceStatus status);

// A loaded asset. Text assets are both text and bytes (the same storage).
class Asset {
public:
    Asset() = default;
    Asset(std::string name, std::shared_ptr<const std::string> data)
        : m_Name(std::move(name)), m_Data(std::move(data)) {}
    const std::string& Name() const { return m_Name; }
    std::string_view Text() const { return m_Data ? std::string_view(*m_Data) : std::string_view{}; }
    std::span<const uint8_t> Bytes() const {
        return m_Data ? std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(m_Data->data()), m_Data->size())
                      : std::span<const uint8_t>{};
    }
    size_t Size() const { return m_Data ? m_Data->size() : 0; }
    explicit operator bool() const { return m_Data != nullptr; }

private:
    std::string m_Name;
    std::shared_ptr<const std::string> m_Data;
};

// Callbacks of one asset load; each is invoked only when set, on the main thread, in a frame
// after the one that asked.
struct LoadAssetCallbacks {
    // (asset name, asset, seconds the load took, user data)
    std::function<void(const std::string&, const Asset&, float, const std::any&)> success;
    // (asset name, status, error message, user data)
    std::function<void(const std::string&, LoadResourceStatus, const std::string&, const std::any&)> failure;
    // (asset name, progress 0..1, user data): once with 1 just before success
    std::function<void(const std::string&, float, const std::any&)> update;
};

// The resource manager. Editor resource mode reads loose files of the product directory; package
// mode reads resource packages (docs/resource-packages.md) from the read-only path after
// InitResources. Asset names are relative paths; a leading "Assets/BundleResources/" is dropped,
// so "Assets/BundleResources/Sounds/a.ogg" is the file <product>/Sounds/a.ogg or the package
// entry "Sounds/a.ogg". The updatable modes keep a version list, check the installed packages
// against it and download what differs (docs/updatable-resources.md).
class ResourceComponent : public FrameworkComponent {
public:
    static constexpr std::string_view AssetPrefix = "Assets/BundleResources/";
    static constexpr std::string_view PackageExtension = ".vpk";

    // Used only when there is no BaseComponent, whose flag is the one source of truth.
    bool EditorResourceMode = true;
    bool IsEditorResourceMode() const;
    // The loose product files of editor mode (relative paths against the working directory).
    std::filesystem::path EditorProductPath = "Product";

    ResourceComponent();
    ~ResourceComponent() override;
    void Awake() override;
    void Update() override;
    void OnDestroy() override;

    ResourceMode GetResourceMode() const { return m_ResourceMode; }
    void SetResourceMode(ResourceMode mode) { m_ResourceMode = mode; }
    const std::string& CurrentVariant() const { return m_CurrentVariant; }
    void SetCurrentVariant(std::string variant) { m_CurrentVariant = std::move(variant); }
    // Shipped data (packages of package mode); defaults to the application's streaming assets.
    void SetReadOnlyPath(std::filesystem::path p) { m_ReadOnlyPath = std::move(p); }
    // Persistent data (downloaded resources); defaults to the application's persistent data.
    void SetReadWritePath(std::filesystem::path p) { m_ReadWritePath = std::move(p); }

    // Package mode: opens every *.vpk of the read-only path in a later frame (in name order; a
    // later package's entry replaces an earlier one; packages of another variant than the current
    // one are skipped). A damaged package fails the whole initialisation.
    void InitResources(std::function<void()> onComplete, std::function<void(const std::string&)> onFailure = {});
    bool ResourcesInitialized() const { return m_Initialized; }

    // The canonical key of an asset name ("" when the name is unsafe: absolute, "..", …).
    static std::string AssetKey(std::string_view assetName);
    bool HasAsset(std::string_view assetName) const;
    void LoadAsset(const std::string& assetName, LoadAssetCallbacks callbacks, const std::any& userData = {},
                   int priority = 0);
    // Drops one load's hold on the cached asset.
    void UnloadAsset(const std::string& assetName);
    size_t LoadingAssetCount() const { return m_Queue.size(); }
    size_t CachedAssetCount() const { return m_Cache.size(); }
    // Total number of InitResources scans and file reads done (for tests of caching).
    size_t ReadCount() const { return m_Reads; }

    // ---- Updatable mode ----
    enum class CheckVersionListResult { Updated = 0, NeedUpdate = 1 };
    struct UpdateVersionListCallbacks {
        std::function<void(const std::string& downloadPath, const std::string& downloadUri)> success;
        std::function<void(const std::string& downloadUri, const std::string& errorMessage)> failure;
    };
    // (moved, removed, update count, update total length, update total compressed length)
    using CheckResourcesCompleteCallback = std::function<void(int, int, int, int64_t, int64_t)>;
    // (resource group name, true when every resource of it is in place)
    using UpdateResourcesCompleteCallback = std::function<void(const std::string&, bool)>;

    int updateRetryCount = 3;  // retries of one resource after its first attempt
    // Flush each installed package to disk before it is renamed into place (survives a power
    // loss, not only a killed process); off by default like the download manager's.
    bool syncOnInstall = false;

    // Base address of resource downloads (no trailing "/").
    void SetUpdatePrefixUri(std::string uri);
    // Internal resource version of the stored version list; -1 when none is stored.
    int GetInternalResourceVersion();
    CheckVersionListResult CheckVersionList(int latestInternalResourceVersion);
    // Fetches the version list announced by the version check, verified by both lengths and
    // hashes; with all four -1 it takes the stored list, else the packaged one. Callbacks come
    // in a later frame.
    void UpdateVersionList(int versionListLength, int versionListHashCode, int versionListZipLength,
                           int versionListZipHashCode, UpdateVersionListCallbacks callbacks);
    void CheckResources(CheckResourcesCompleteCallback callback);
    // Every resource the check found missing, or those of one group ("" is all of them).
    void UpdateResources(UpdateResourcesCompleteCallback callback);
    void UpdateResources(const std::string& resourceGroupName, UpdateResourcesCompleteCallback callback);
    bool IsUpdating() const { return !m_Updating.empty() || !m_ToStart.empty(); }
    size_t UpdateWaitingCount() const { return m_ToUpdate.size(); }
    // Downloaded resources (inflated and written while they downloaded) being checked and put in
    // place by the install thread; their success or failure event comes in a later frame.
    size_t InstallingCount() const;
    // Called on the install thread before each downloaded package is checked and put in place,
    // with the package's file name and a test of whether the component is shutting down, so a
    // test can hold installs back while frames run (it must return once shutdown begins).
    using InstallHook = std::function<void(const std::string& fileName, const std::function<bool()>& stopping)>;
    void SetInstallHookForTests(InstallHook hook);

private:
    struct Pending;
    void RunUpdateVersionList();
    void RunCheckResources();
    void StartResourceDownload(const std::shared_ptr<Pending>& p);
    void InstallDownloaded(const std::shared_ptr<Pending>& p);
    void CompleteInstalls();
    void FinishInstall(const std::shared_ptr<Pending>& p, const std::string& error);
    void StartInstaller();
    void SweepOldDownloads();
    void StopInstaller();
    void CancelDownloads();
    int m_ListSerial = 0;  // the version list's download, while it runs
    int m_ListJobs = 0;    // version lists being read and stored off the frame; checks wait for them
    struct Installer;
    std::unique_ptr<Installer> m_Installer;
    void FinishResource(const std::shared_ptr<Pending>& p, bool ok);
    struct Batch;
    void ReportBatch(const Batch& batch);
    struct IndexBuild;
    struct CheckOutcome;
    // Work for the install thread whose outcome `then` takes on the main thread in a later frame,
    // in order with the installs; both run at once when the thread has stopped.
    void OffFrame(std::function<void()> work, std::function<void(const std::string& thrown)> then);
    void ApplyIndex(IndexBuild& build);
    void RunRetries();
    std::vector<std::shared_ptr<Pending>> m_Retry;
    void StartQueued(bool all);
    std::deque<std::shared_ptr<Pending>> m_ToStart;  // in order, not yet handed to the downloads
    void SaveLocalList();
    void FlushLocalList(bool force = false);
    bool m_LocalListDirty = false;
    std::chrono::steady_clock::time_point m_LocalListSaved{};

    std::string m_UpdatePrefixUri;
    // Shared with the install thread's work, never changed once made.
    std::shared_ptr<const VersionList> m_VersionList;
    bool m_VersionListLoaded = false;
    // Installs recorded since the last write of the local list was handed to the install thread
    // (which keeps the record itself), with the version list's version they belong to.
    std::vector<VersionResource> m_LocalPuts;
    int m_LocalVersion = 0;
    std::vector<VersionResource> m_ToUpdate;
    std::map<std::string, std::shared_ptr<Pending>> m_Updating;
    // Resource file names taken from the read-only path.
    std::shared_ptr<const std::set<std::string>> m_UsePackaged;
    struct ListRequest {
        bool pending = false;
        int64_t frame = 0;
        int length = 0, hash = 0, zipLength = 0, zipHash = 0;
        UpdateVersionListCallbacks callbacks;
    } m_ListRequest;
    bool m_CheckPending = false;
    int64_t m_CheckFrame = 0;
    CheckResourcesCompleteCallback m_CheckCallback;
    struct Batch {
        std::string group;
        int remaining = 0;
        bool failed = false;
        UpdateResourcesCompleteCallback callback;
        std::string prefixUri;  // as they were when the batch began
        std::filesystem::path dir;
    };
    std::vector<std::shared_ptr<Batch>> m_Batches;

    struct Request {
        std::string name;
        LoadAssetCallbacks callbacks;
        std::any userData;
        int priority = 0;
        int64_t frame = 0;
        double startTime = 0;
        uint64_t order = 0;
    };
    struct Cached {
        std::shared_ptr<const std::string> data;
        int refs = 0;
    };
    bool Deliver(Request& r);
    void RunInit();
    std::filesystem::path EditorFile(const std::string& key) const;

    ResourceMode m_ResourceMode = ResourceMode::Unspecified;
    std::string m_CurrentVariant;
    std::filesystem::path m_ReadOnlyPath, m_ReadWritePath;
    std::vector<Request> m_Queue;
    uint64_t m_Order = 0;
    std::map<std::string, Cached> m_Cache;
    std::vector<std::shared_ptr<ResourcePackage>> m_Packages;
    std::map<std::string, std::shared_ptr<ResourcePackage>> m_Index;  // key -> package holding it
    bool m_Initialized = false;
    bool m_InitPending = false;
    int64_t m_InitFrame = 0;
    std::function<void()> m_InitComplete;
    std::function<void(const std::string&)> m_InitFailure;
    size_t m_Reads = 0;
};

}  // namespace Vesk::Framework
