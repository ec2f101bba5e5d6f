/*
 * Serves asset loads from a cache, loose files or resource packages, and steps the pending update
 * work once a frame. LoadAsset and InitResources merely record what is wanted; Update acts on it
 * in a later frame and calls back from there. RunInit fills m_Index, which leads from an asset key
 * to its package, and Deliver looks in m_Cache first, then in the loose files or that index. Cache
 * entries are counted per successful load, so every such load needs its own UnloadAsset.
 */
#include "framework/ResourceComponent.h"

#include <algorithm>

#include "engine/Application.h"
#include "engine/AtomicFile.h"
#include "engine/Time.h"
#include "framework/BaseComponent.h"
#include "framework/GameEntry.h"
#include "framework/Log.h"

namespace Vesk::Framework {

std::string_view ToString(LoadResourceStatus status) {
    switch (status) {
        case LoadResourceStatus::Success: return "Success";
        case LoadResourceStatus::NotExist: return "NotExist";
        case LoadResourceStatus::NotReady: return "NotReady";
        case LoadResourceStatus::DependencyError: return "DependencyError";
        case LoadResourceStatus::TypeError: return "TypeError";
        case LoadResourceStatus::AssetError: return "AssetError";
    }
    // Reached by a value outside the enumerators, such as one cast from an int.
    return "Unknown";
}

void ResourceComponent::Awake() {
    FrameworkComponent::Awake();
    // A path set before Awake is kept; only an empty one takes the application's default.
    if (m_ReadOnlyPath.empty()) m_ReadOnlyPath = Engine::Application::streamingAssetsPath;
    if (m_ReadWritePath.empty()) m_ReadWritePath = Engine::Application::persistentDataPath;
}

void ResourceComponent::OnDestroy() {
    CancelDownloads();
    StopInstaller();
    FlushLocalList(true);
    // Loads still waiting are dropped here without a callback.
    m_Queue.clear();
    m_Cache.clear();
    m_Index.clear();
    m_Packages.clear();
    FrameworkComponent::OnDestroy();
}

bool ResourceComponent::IsEditorResourceMode() const {
    if (auto* base = GameEntry::GetComponent<BaseComponent>()) return base->EditorResourceMode;
    return EditorResourceMode;
}

std::string ResourceComponent::AssetKey(std::string_view name) {
    // The prefix goes before the check, so a name that is the prefix alone becomes empty and
    // yields the empty key.
    if (name.substr(0, AssetPrefix.size()) == AssetPrefix) name.remove_prefix(AssetPrefix.size());
    return IsSafeRelativeName(name) ? std::string(name) : std::string();
}

std::filesystem::path ResourceComponent::EditorFile(const std::string& key) const { return EditorProductPath / key; }

bool ResourceComponent::HasAsset(std::string_view assetName) const {
    auto key = AssetKey(assetName);
    if (key.empty()) return false;
    if (IsEditorResourceMode()) {
        // With an error_code, a missing or unreadable path counts as absent instead of throwing.
        std::error_code ec;
        return std::filesystem::is_regular_file(EditorFile(key), ec);
    }
    return m_Index.contains(key);
}

void ResourceComponent::LoadAsset(const std::string& assetName, LoadAssetCallbacks callbacks, const std::any& userData,
                                  int priority) {
    Request r;
    r.name = assetName;
    r.callbacks = std::move(callbacks);
    r.userData = userData;
    r.priority = priority;
    // Update delivers only requests stamped with an earlier frame, so no callback can run inside
    // LoadAsset itself.
    r.frame = Engine::Time::frameCount;
    r.startTime = Engine::Time::unscaledTime;
    r.order = ++m_Order;
    m_Queue.push_back(std::move(r));
}

void ResourceComponent::UnloadAsset(const std::string& assetName) {
    auto it = m_Cache.find(AssetKey(assetName));
    if (it == m_Cache.end()) return;
    // After two loads refs is 2: the first unload leaves 1, the second erases the entry. Assets
    // already handed out share the bytes and stay valid.
    if (--it->second.refs <= 0) m_Cache.erase(it);
}

void ResourceComponent::InitResources(std::function<void()> onComplete,
                                      std::function<void(const std::string&)> onFailure) {
    m_InitComplete = std::move(onComplete);
    m_InitFailure = std::move(onFailure);
    m_InitPending = true;
    m_InitFrame = Engine::Time::frameCount;
}

void ResourceComponent::RunInit() {
    // Flag and callbacks are taken out before anything is called, so a callback may ask for
    // another InitResources without that request being wiped.
    m_InitPending = false;
    auto complete = std::move(m_InitComplete);
    auto failure = std::move(m_InitFailure);
    m_InitComplete = nullptr;
    m_InitFailure = nullptr;
    // Built in locals and swapped in at the end, so a failure leaves the previous packages, index
    // and cache as they were.
    std::vector<std::shared_ptr<ResourcePackage>> packages;
    std::map<std::string, std::shared_ptr<ResourcePackage>> index;
    std::string error;
    try {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(m_ReadOnlyPath, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            if (it->is_regular_file() && it->path().extension() == PackageExtension) files.push_back(it->path());
        if (ec) throw ResourcePackageError(m_ReadOnlyPath.string() + ": " + ec.message());
        // Directory order is unspecified. Sorting makes overrides repeatable: if a.vpk and b.vpk
        // both hold "x", the index ends up pointing at b.vpk.
        std::sort(files.begin(), files.end());
        for (auto& f : files) {
            ++m_Reads;
            auto p = std::make_shared<ResourcePackage>(ResourcePackage::Open(f));
            // A package without a variant is taken whatever the current one is. The test follows
            // Open, so a damaged package of another variant still fails the initialisation.
            if (!p->Variant().empty() && p->Variant() != m_CurrentVariant) continue;
            for (auto& n : p->Names()) index[n] = p;
            packages.push_back(std::move(p));
        }
    } catch (const ResourcePackageError& e) {
        error = e.what();
    }
    if (!error.empty()) {
        Log::Error("Init resources failure: {0}", error);
        if (failure) failure(error);
        return;
    }
    m_Packages = std::move(packages);
    m_Index = std::move(index);
    // Cached bytes may stem from the packages just replaced, so the next load has to read again.
    m_Cache.clear();
    m_Initialized = true;
    Log::Info("Init resources complete: {0} package(s), {1} asset(s).", m_Packages.size(), m_Index.size());
    if (complete) complete();
}

// Load errors go to the failure callback; an exception thrown by a callback passes through to
// Update.
bool ResourceComponent::Deliver(Request& r) {
    auto fail = [&](LoadResourceStatus status, const std::string& message) {
        Log::Debug("Load asset '{0}' failure ({1}): {2}", r.name, ToString(status), message);
        if (r.callbacks.failure) r.callbacks.failure(r.name, status, message, r.userData);
        return true;
    };
    auto key = AssetKey(r.name);
    if (key.empty()) return fail(LoadResourceStatus::NotExist, "Asset name '" + r.name + "' is invalid.");
    std::shared_ptr<const std::string> data;
    // A hit skips every later check, so a loose file changed on disk is not reread while its entry
    // is held.
    if (auto it = m_Cache.find(key); it != m_Cache.end()) {
        data = it->second.data;
    } else if (IsEditorResourceMode()) {
        auto file = EditorFile(key);
        auto bytes = Engine::AtomicFile::Read(file);
        if (!bytes)
            return fail(LoadResourceStatus::NotExist,
                        "Can not find asset '" + r.name + "' at '" + file.string() + "'.");
        ++m_Reads;
        data = std::make_shared<const std::string>(std::move(*bytes));
    } else {
        if (!m_Initialized) return fail(LoadResourceStatus::NotReady, "Resources are not initialized.");
        auto it = m_Index.find(key);
        if (it == m_Index.end()) return fail(LoadResourceStatus::NotExist, "Can not find asset '" + r.name + "'.");
        try {
            ++m_Reads;
            // The optional needs no test, because m_Index was filled from this same package's
            // Names().
            auto bytes = it->second->Read(key);
            data = std::make_shared<const std::string>(std::move(*bytes));
        } catch (const ResourcePackageError& e) {
            return fail(LoadResourceStatus::AssetError, e.what());
        }
    }
    // A miss creates the entry with refs 0. Counting before the callbacks lets the success
    // callback call UnloadAsset at once, and the local data keeps the bytes alive meanwhile.
    auto& cached = m_Cache[key];
    cached.data = data;
    ++cached.refs;
    // Counts from LoadAsset, so the wait in the queue is included.
    float duration = static_cast<float>(Engine::Time::unscaledTime - r.startTime);
    if (r.callbacks.update) r.callbacks.update(r.name, 1.0f, r.userData);
    if (r.callbacks.success) r.callbacks.success(r.name, Asset(r.name, data), duration, r.userData);
    return true;
}

void ResourceComponent::Update() {
    // Runs ahead of the queue, so a load requested in the same frame as InitResources finds the
    // index ready.
    if (m_InitPending && m_InitFrame < Engine::Time::frameCount) RunInit();
    if (m_ListRequest.pending && m_ListRequest.frame < Engine::Time::frameCount) RunUpdateVersionList();
    if (m_CheckPending && m_CheckFrame < Engine::Time::frameCount) RunCheckResources();
    if (!m_Retry.empty()) RunRetries();
    if (!m_ToStart.empty()) StartQueued(false);
    CompleteInstalls();
    FlushLocalList();
    if (m_Queue.empty()) return;
    // Requests from earlier frames, higher priority first; new requests made by callbacks wait
    // for the next frame.
    std::vector<Request> due;
    // In frame 10, requests stamped 9, 10, 9 become 10 | 9, 9, and the tail from split on is due.
    auto split = std::stable_partition(m_Queue.begin(), m_Queue.end(),
                                       [](const Request& r) { return r.frame >= Engine::Time::frameCount; });
    due.assign(std::make_move_iterator(split), std::make_move_iterator(m_Queue.end()));
    m_Queue.erase(split, m_Queue.end());
    // Stable, so equal priorities keep their order of request.
    std::stable_sort(due.begin(), due.end(),
                     [](const Request& a, const Request& b) { return a.priority > b.priority; });
    // due is local, so callbacks may add to m_Queue without disturbing this loop.
    for (size_t i = 0; i < due.size(); ++i) {
        try {
            Deliver(due[i]);
        } catch (...) {
            // A throwing callback must not lose the other loads: they go back for the next frame.
            for (size_t j = i + 1; j < due.size(); ++j) m_Queue.push_back(std::move(due[j]));
            // The load that threw is not queued again. The others keep their old frame stamp and
            // are therefore due at the next Update.
            throw;
        }
    }
}

}  // namespace Vesk::Framework
