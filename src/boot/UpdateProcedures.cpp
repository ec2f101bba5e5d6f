/*
 * Runs the start-up update as a chain of procedures: ask the server for the version, fetch the
 * version list if needed, check the resources, download what is out of date, then go on to
 * preload. Callbacks and dialog buttons mostly just set flags, and OnUpdate turns those flags into
 * state changes. Numbers pass from one procedure to the next through named data on the owner,
 * which the receiver reads and removes on entry. ProcedureUpdateResource is a variant that does
 * the check and the download in one state. Both download procedures share ResourceUpdateProgress
 * for event counting, progress display and the failure and carrier-network dialogs.
 */
#include "boot/UpdateProcedures.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>

#include "boot/DialogParams.h"
#include "boot/Game.h"
#include "boot/GameDataComponent.h"
#include "boot/LoadingForm.h"
#include "boot/Procedures.h"
#include "boot/WebUtility.h"
#include "engine/Application.h"
#include "engine/JsonInput.h"
#include "engine/PreferenceStore.h"
#include "engine/Screen.h"
#include "engine/SystemInfo.h"
#include "framework/DownloadComponent.h"
#include "framework/EventComponent.h"
#include "framework/GameEntry.h"
#include "framework/Json.h"
#include "framework/LocalizationComponent.h"
#include "framework/Log.h"
#include "framework/Version.h"
#include "framework/WebForm.h"
#include "framework/WebRequestComponent.h"
#include "sdk/SDKHelper.h"
#include "sdk/TrakHelper.h"

namespace Vesk {
using Framework::EventHandler;
using Framework::GameEventArgs;
using Framework::Log;
using Framework::Sender;

// ---- VersionData ---------------------------------------------------------------------------

void to_json(nlohmann::json& j, const VersionData& v) {
    // Starting from an explicit object replaces whatever j held before the fields are written.
    j = nlohmann::json::object();
    VersionData::ForEachField([&](const char* key, auto member) { j[key] = v.*member; });
}

// Walks the same field list as to_json. A missing or null key leaves the member at its present
// value, while a value of the wrong kind throws, which OnWebRequestSuccess catches and treats as
// an unreadable answer.
void from_json(const nlohmann::json& j, VersionData& v) {
    if (!j.is_object()) throw std::runtime_error("the version answer is not a JSON object");
    VersionData::ForEachField([&](const char* key, auto member) {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) return;
        auto& out = v.*member;
        // Integers take the strict path so that a fraction or an out-of-range number is refused
        // with the key's name in the message instead of being silently converted.
        if constexpr (std::is_same_v<std::decay_t<decltype(out)>, int>) {
            // Hash codes are the CRC's 32 bits, in either signed or unsigned form.
            const bool hash = std::string_view(key).ends_with("HashCode");
            std::optional<int> n;
            // A hash may arrive as 4294967295 or as -1; both have the same 32 bits and end up as
            // the int -1. Other integers must fit the int range as they are, so 4294967295 is
            // rejected for a length.
            if (!hash)
                n = Engine::ExactInteger<int>(*it);
            else if (auto bits = Engine::Exact32Bits(*it))
                n = static_cast<int>(*bits);
            if (!n)
                throw std::runtime_error(fmt::format("\"{0}\" must be {1}", key,
                                                     hash ? "a 32-bit integer" : Engine::IntegerRangeText<int>()));
            out = *n;
        } else {
            it->get_to(out);
        }
    });
}

namespace {

// Without a localization component the key itself is returned and the arguments are dropped, so
// dialogs opened early still carry some text.
std::string L(const std::string& key, const std::vector<std::string>& args = {}) {
    auto* l = Game::Localization();
    return l ? l->GetStringWithArgs(key, args) : key;
}

// The pointer is moved only in the branch that hands it over, so the warning can still read the
// title.
void OpenDialog(std::shared_ptr<DialogParams> p) {
    if (auto* data = Game::GameData())
        data->OpenDialog(std::move(p));
    else
        Log::Warning("No game data component: dialog '{0}' is not shown.", p->Title);
}

void QuitApplication() { Framework::GameEntry::Shutdown(Framework::ShutdownType::Quit); }

Framework::EventComponent* Events() { return Game::Event(); }

}  // namespace

// ---- ProcedureCheckVersion -----------------------------------------------------------------

std::string ProcedureCheckVersion::GetPlatformPath() {
    // Desktop hosts use the mobile folders: OSX names give IOS, Windows names give Android, and
    // any other platform gives Windows. The result goes into the version request and also into the
    // resource download prefix, so changing a name here changes both.
    const auto& p = EngineFacts::runtimePlatform;
    if (p == "OSXEditor" || p == "OSXPlayer" || p == "IPhonePlayer") return "IOS";
    if (p == "WindowsEditor" || p == "WindowsPlayer" || p == "Android") return "Android";
    return "Windows";
}

// Collects the fields posted with the version request. Missing components do not shorten the form:
// the language falls back to "Unspecified" and the build values to empty strings, so the set of
// keys stays the same.
std::vector<std::pair<std::string, std::string>> ProcedureCheckVersion::BuildForm() {
    using Engine::SystemInfo;
    auto* build = Game::GameData() ? Game::GameData()->GetBuildInfo() : nullptr;
    auto* l = Game::Localization();
    std::string language = l ? std::string(Framework::ToString(l->GetLanguage())) : "Unspecified";
    // Only a local-area connection counts as wifi; a carrier network and no network at all both
    // send "False".
    bool wifi = Engine::Application::internetReachability == Engine::NetworkReachability::ReachableViaLocalAreaNetwork;
    std::vector<std::pair<std::string, std::string>> f = {
        {"DeviceId", SystemInfo::deviceUniqueIdentifier()},
        {"DeviceName", SystemInfo::deviceName()},
        {"DeviceModel", SystemInfo::deviceModel()},
        {"ProcessorType", SystemInfo::processorType()},
        {"ProcessorCount", std::to_string(SystemInfo::processorCount())},
        {"MemorySize", std::to_string(SystemInfo::systemMemorySize())},
        {"OperatingSystem", SystemInfo::operatingSystem()},
        {"IOSGeneration", ""},
        {"IOSSystemVersion", ""},
        {"IOSVendorIdentifier", ""},
        {"Language", language},
        {"VantorVersion", EngineFacts::engineVersion},
        {"InstallMode", EngineFacts::installMode},
        {"SandboxType", EngineFacts::sandboxType},
        {"ScreenWidth", std::to_string(Engine::Screen::width)},
        {"ScreenHeight", std::to_string(Engine::Screen::height)},
        {"ScreenDPI", fmt::format("{}", Engine::Screen::dpi)},
        {"ScreenOrientation", Engine::Screen::orientation},
        {"ScreenResolution",
         fmt::format("{0} x {1} @ {2}Hz", Engine::Screen::width, Engine::Screen::height, Engine::Screen::refreshRate)},
        {"UseWifi", wifi ? "True" : "False"},
        {"name", build ? build->GameResourceName : ""},
        {"Platform", GetPlatformPath()},
        {"GameVersion", build ? build->GameVersion : ""},
    };
    // Only the values are escaped, in place and after the whole list is built, so a field added
    // above is covered without further work.
    for (auto& [k, v] : f) v = WebUtility::EscapeString(v);
    return f;
}

void ProcedureCheckVersion::OnEnter(ProcedureOwner& owner) {
    ProcedureBase::OnEnter(owner);
    LogEnter(*this);
    // The procedure can be entered again after a retry, so flags and the last answer are cleared
    // before a new request can set them.
    mCheckVersionComplete = mNeedUpdateVersion = mRetry = false;
    mRemoteVersionData.reset();
    // Subscribing comes before the request is sent, so that no answer can arrive without a
    // handler. Passing this as the owner lets OnLeave remove the handlers later, since a lambda
    // could not be compared.
    if (auto* ev = Events()) {
        ev->Subscribe(Framework::WebRequestSuccessEventArgs::EventId(),
                      EventHandler([this](const Sender& s, GameEventArgs& e) { OnWebRequestSuccess(s, e); }, this));
        ev->Subscribe(Framework::WebRequestFailureEventArgs::EventId(),
                      EventHandler([this](const Sender& s, GameEventArgs& e) { OnWebRequestFailure(s, e); }, this));
    }
    Framework::WebForm form;
    for (auto& [k, v] : BuildForm()) form.AddField(k, v);
    auto* resource = Game::Resource();
    mResourceVersion = resource ? resource->GetInternalResourceVersion() : -1;
    auto host = SDKHelper::getServerHost();
    if (host.empty() || host == "not init")
        Log::Error(
            "No update server address: the SDK gave no KEL_GAME_AUTHURL (on the desktop, set it in sdk.json; see "
            "docs/sdk.md).");
    // The "not init" marker is replaced by an empty host so that it never becomes part of the
    // address.
    auto address = (host == "not init" ? std::string() : host) + VersionPath;
    if (auto* web = Game::WebRequest())
        web->AddWebRequest(address, form, m_Token);
    else
        Log::Error("No web-request component: the version check can not be sent.");
    auto* build = Game::GameData() ? Game::GameData()->GetBuildInfo() : nullptr;
    // This name is used for the log line alone; the form sends GameResourceName. The test name
    // wins here when it is not empty.
    std::string name = build ? build->GetTestReourceName() : "";
    if (name.empty() && build) name = build->GameResourceName;
    Log::Warning("CheckVersion:{0}, name:{1}, resversion:{2}", address, name, mResourceVersion);
}

void ProcedureCheckVersion::OnWebRequestSuccess(const Sender&, GameEventArgs& e) {
    auto& a = static_cast<Framework::WebRequestSuccessEventArgs&>(e);
    // The pointer form of any_cast gives null for user data of another type instead of throwing.
    // The comparison is by pointer identity, not by the int inside, so answers to other requests
    // and to earlier entries of this procedure are ignored.
    auto* token = std::any_cast<std::shared_ptr<int>>(&a.UserData);
    if (!token || *token != m_Token) return;
    try {
        mRemoteVersionData = Framework::Utility::Json::ToObject<VersionData>(a.GetWebResponseText());
    } catch (const std::exception& ex) {
        Log::Warning("Version answer from '{0}': {1}", a.WebRequestUri, ex.what());
        mRemoteVersionData.reset();
    }
    if (!mRemoteVersionData) {
        Log::Error("Parse VersionInfo failure.");
        return;
    }
    auto& v = *mRemoteVersionData;
    Log::Info("Latest game version is '{0} ({1}):{2}', local game version is '{3} ({4}):{5}'.", v.LatestGameVersion,
              v.InternalGameVersion, v.InternalResourceVersion, Framework::Version::GameVersion(),
              Framework::Version::InternalGameVersion(), mResourceVersion);
    // A forced update ends the check here without setting mCheckVersionComplete, so OnUpdate keeps
    // the procedure in this state while the dialog offers the app page or quitting.
    if (v.ForceGameUpdate) {
        auto p = std::make_shared<DialogParams>();
        p->Mode = 2;
        p->Title = L("ForceUpdate.Title");
        p->Message = L("ForceUpdate.Message");
        p->ConfirmText = L("ForceUpdate.UpdateButton");
        // The address is copied into the callback because mRemoteVersionData is reset on leaving,
        // while the dialog may outlive it.
        std::string url = v.AndroidAppUrl;
        p->OnClickConfirm = [url](const std::any&) {
            if (!url.empty()) Engine::Application::OpenURL(url);
        };
        p->CancelText = L("QuitButton");
        p->OnClickCancel = [](const std::any&) { QuitApplication(); };
        OpenDialog(p);
        return;
    }
    auto* resource = Game::Resource();
    std::string prefix = v.GameUpdateUrl;
    // Builds the download prefix with exactly one separator before the platform folder and forward
    // slashes throughout. For example, "cdn\pack" on Android becomes "cdn\pack/", then
    // "cdn\pack/Android", and finally "cdn/pack/Android".
    if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
    prefix += GetPlatformPath();
    for (auto& c : prefix)
        if (c == '\\') c = '/';
    if (resource) resource->SetUpdatePrefixUri(prefix);
    int G = v.InternalGameVersion, R = v.InternalResourceVersion;
    // For these version numbers the local list is not compared: an update is requested straight
    // away, with -1 in the four list fields. ProcedureUpdateVersion uses the same -1 when a value
    // is absent.
    if (G == -1 || (G == 1 && R == 0)) {
        mCheckVersionComplete = mNeedUpdateVersion = true;
        v.VersionListLength = v.VersionListHashCode = v.VersionListZipLength = v.VersionListZipHashCode = -1;
        return;
    }
    if (R == 0) {
        auto p = std::make_shared<DialogParams>();
        p->Mode = 1;
        p->Title = L("NetworkFailed.Title");
        p->Message = L("UpdateResource.FailureMsg", {"游戏没有配置资源版本"});
        p->ConfirmText = L("RetryButton");
        p->OnClickConfirm = [](const std::any&) { QuitApplication(); };
        OpenDialog(p);
    }
    mCheckVersionComplete = true;
    // CheckVersionList compares against the resource version the server named. Without a resource
    // component the answer counts as needing an update.
    mNeedUpdateVersion =
        !resource || resource->CheckVersionList(R) == Framework::ResourceComponent::CheckVersionListResult::NeedUpdate;
}

void ProcedureCheckVersion::OnWebRequestFailure(const Sender&, GameEventArgs& e) {
    auto& a = static_cast<Framework::WebRequestFailureEventArgs&>(e);
    auto* token = std::any_cast<std::shared_ptr<int>>(&a.UserData);
    // The same token test as in the success handler, so another request's failure does not open
    // this dialog.
    if (!token || *token != m_Token) return;
    Log::Warning("获取更新资源版本http请求失败,Check version failure, error message '{0}'.", a.ErrorMessage);
    auto p = std::make_shared<DialogParams>();
    p->Mode = 1;
    p->Title = L("NetworkFailed.Title");
    p->Message = L("UpdateResource.FailureMsg", {a.ErrorMessage});
    p->ConfirmText = L("RetryButton");
    // The dialog may still be open after this procedure has been left or destroyed. The weak
    // reference lets the button find out whether the token it was opened for still exists before
    // it touches this.
    std::weak_ptr<int> alive = m_Token;
    p->OnClickConfirm = [this, alive](const std::any&) {
        if (alive.lock()) mRetry = true;
    };
    OpenDialog(p);
}

void ProcedureCheckVersion::OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) {
    ProcedureBase::OnUpdate(owner, elapseSeconds, realElapseSeconds);
    // Retry is tested first and goes back to the splash procedure rather than sending the request
    // again from here.
    if (mRetry) {
        ChangeState<ProcedureSplash>(owner);
        return;
    }
    if (!mCheckVersionComplete) return;
    // Copied because OnLeave clears the member during the state change, and the tracking call
    // below still needs the value.
    bool need = mNeedUpdateVersion;
    if (need) {
        auto& v = *mRemoteVersionData;
        // The four values must be stored before the state change, since ProcedureUpdateVersion
        // reads them in its OnEnter. mRemoteVersionData is set whenever mCheckVersionComplete is,
        // so the dereference holds.
        owner.SetData("VersionListLength", int32_t(v.VersionListLength));
        owner.SetData("VersionListHashCode", int32_t(v.VersionListHashCode));
        owner.SetData("VersionListZipLength", int32_t(v.VersionListZipLength));
        owner.SetData("VersionListZipHashCode", int32_t(v.VersionListZipHashCode));
        owner.ChangeState(std::string(ProcedureUpdateVersion::StaticName()));
    } else {
        owner.ChangeState(std::string(ProcedureCheckResources::StaticName()));
    }
    TrakHelper::trackResouceUpdateStart(need);
}

void ProcedureCheckVersion::OnLeave(ProcedureOwner& owner, bool isShutdown) {
    if (auto* ev = Events()) {
        // An empty function with the same owner is enough to name the handlers added in OnEnter;
        // both the event id and the owner have to match the subscription.
        ev->Unsubscribe(Framework::WebRequestSuccessEventArgs::EventId(), EventHandler({}, this));
        ev->Unsubscribe(Framework::WebRequestFailureEventArgs::EventId(), EventHandler({}, this));
    }
    mCheckVersionComplete = mNeedUpdateVersion = mRetry = false;
    mRemoteVersionData.reset();
    // Answers to this entry's request that are still under way are not ours any more.
    m_Token = std::make_shared<int>(0);
    ProcedureBase::OnLeave(owner, isShutdown);
}

// ---- ProcedureUpdateVersion ----------------------------------------------------------------

void ProcedureUpdateVersion::OnInit(ProcedureOwner& owner) {
    // The callbacks are built once and reused on every entry. They only set flags because they
    // have no owner with which to change state. The weak reference to m_Alive, which OnDestroy
    // resets, turns late callbacks into no-ops once the procedure is gone.
    ProcedureBase::OnInit(owner);
    std::weak_ptr<bool> alive = m_Alive;
    mUpdateVersionListCallbacks.success = [this, alive](const std::string&, const std::string& uri) {
        if (!alive.lock()) return;
        mUpdateVersionComplete = true;
        Log::Info("Update version list from '{0}' success.", uri);
    };
    mUpdateVersionListCallbacks.failure = [this, alive](const std::string& uri, const std::string& error) {
        if (!alive.lock()) return;
        Log::Warning("获取version list文件失败,Update latest version list from '{0}' failure, error message '{1}.", uri,
                     error);
        auto p = std::make_shared<DialogParams>();
        p->Mode = 1;
        p->Title = L("NetworkFailed.Title");
        p->Message = L("UpdateResource.FailureMsg", {error});
        p->ConfirmText = L("RetryButton");
        p->OnClickConfirm = [this, alive](const std::any&) {
            // Unlike the retry in ProcedureCheckVersion, this one returns to the version check
            // itself, which asks the server again and supplies fresh list values.
            if (alive.lock()) mReCheckVersion = true;
        };
        OpenDialog(p);
    };
}

void ProcedureUpdateVersion::OnEnter(ProcedureOwner& owner) {
    ProcedureBase::OnEnter(owner);
    LogEnter(*this);
    // Cleared before UpdateVersionList is called, so a callback that runs during that call is not
    // overwritten.
    mUpdateVersionComplete = mReCheckVersion = false;
    // Reads a value left by ProcedureCheckVersion, or -1 when it was not set.
    auto get = [&](const char* n) { return owner.HasData(n) ? owner.GetInt32(n) : -1; };
    int length = get("VersionListLength"), hash = get("VersionListHashCode"), zipLength = get("VersionListZipLength"),
        zipHash = get("VersionListZipHashCode");
    if (auto* resource = Game::Resource())
        resource->UpdateVersionList(length, hash, zipLength, zipHash, mUpdateVersionListCallbacks);
    else
        Log::Error("No resource manager: the version list can not be updated.");
    // Removed after use so that a later entry cannot pick up lengths and hashes from an older
    // answer.
    for (auto* n : {"VersionListLength", "VersionListHashCode", "VersionListZipLength", "VersionListZipHashCode"})
        owner.RemoveData(n);
}

void ProcedureUpdateVersion::OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) {
    ProcedureBase::OnUpdate(owner, elapseSeconds, realElapseSeconds);
    // Retry takes precedence over completion; with neither flag set the procedure simply waits.
    if (mReCheckVersion)
        owner.ChangeState(std::string(ProcedureCheckVersion::StaticName()));
    else if (mUpdateVersionComplete)
        owner.ChangeState(std::string(ProcedureCheckResources::StaticName()));
}

void ProcedureUpdateVersion::OnDestroy(ProcedureOwner& owner) {
    // Dropping the only strong reference held here makes every weak copy in the callbacks fail to
    // lock, so it comes before the rest of the teardown.
    m_Alive.reset();
    ProcedureBase::OnDestroy(owner);
}

// ---- ProcedureCheckResources ---------------------------------------------------------------

void ProcedureCheckResources::OnEnter(ProcedureOwner& owner) {
    ProcedureBase::OnEnter(owner);
    LogEnter(*this);
    // Results of an earlier check are cleared first, since OnUpdate acts as soon as the complete
    // flag is set.
    mCheckResourcesComplete = mNeedUpdateResources = false;
    mUpdateResourceCount = 0;
    mUpdateResourceTotalZipLength = 0;
    auto* resource = Game::Resource();
    if (!resource) {
        Log::Error("No resource manager: resources can not be checked.");
        return;
    }
    std::weak_ptr<bool> alive = m_Alive;
    // The first two counts are ignored; the third is the number of resources to update and decides
    // whether a download follows. The compressed length is kept as the total because download
    // progress is measured in compressed bytes.
    resource->CheckResources([this, alive](int, int, int count, int64_t length, int64_t zipLength) {
        if (!alive.lock()) return;
        mCheckResourcesComplete = true;
        mNeedUpdateResources = count > 0;
        mUpdateResourceCount = count;
        mUpdateResourceTotalZipLength = zipLength;
        Log::Info(
            "Check resources complete, '{0}' resources need to update, zip length is '{1}', unzip length is '{2}'.",
            count, zipLength, length);
    });
}

void ProcedureCheckResources::OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) {
    ProcedureBase::OnUpdate(owner, elapseSeconds, realElapseSeconds);
    if (!mCheckResourcesComplete) return;
    if (mNeedUpdateResources) {
        // Count and size are handed over before the state change because ProcedureUpdateResources
        // reads them on entry. The explicit types matter: it fetches them with GetInt32 and
        // GetInt64.
        owner.SetData("UpdateResourceCount", int32_t(mUpdateResourceCount));
        owner.SetData("UpdateResourceTotalZipLength", int64_t(mUpdateResourceTotalZipLength));
        owner.ChangeState(std::string(ProcedureUpdateResources::StaticName()));
    } else {
        ChangeState<ProcedurePreload>(owner);
    }
}

void ProcedureCheckResources::OnDestroy(ProcedureOwner& owner) {
    m_Alive.reset();
    ProcedureBase::OnDestroy(owner);
}

// ---- shared update progress ----------------------------------------------------------------

namespace {
// Picks the largest unit that keeps the number below 1024, with the last unit taking everything
// above. 1023 gives "1023 Bytes", 1536 gives "1.50 KB" and 1048576 gives "1.00 MB". With three
// units, 2 TB is shown as "2048.00 GB".
std::string Scaled(int64_t length, const char* const* units, int count) {
    if (length <= 1023) return fmt::format("{0} Bytes", length);
    for (int k = 1; k <= count; ++k) {
        bool last = k == count;
        // The limit is the start of the next unit: for k = 1 it is 1024 squared, so 1048575 is
        // still shown in KB.
        long double limit = std::pow(1024.0L, k + 1);
        if (last || static_cast<long double>(length) < limit) {
            float value = static_cast<float>(length) * std::pow(2.0f, -10.0f * static_cast<float>(k));
            return fmt::format("{0:.2f} {1}", value, units[k - 1]);
        }
    }
    return {};
}
}  // namespace

std::string ResourceUpdateProgress::GetByteLengthString(int64_t length) {
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    return Scaled(length, units, 6);
}

std::string ResourceUpdateProgress::GetLengthString(int64_t length) {
    static const char* const units[] = {"KB", "MB", "GB"};
    return Scaled(length, units, 3);
}

// Hooks the four resource events to the handlers below. The derived procedures call this on entry,
// after clearing their counters, and call UnsubscribeEvents on leaving; skipping the second would
// leave handlers that count events outside the procedure.
void ResourceUpdateProgress::SubscribeEvents() {
    auto* ev = Events();
    if (!ev) return;
    using namespace Framework;
    ev->Subscribe(ResourceUpdateStartEventArgs::EventId(),
                  EventHandler([this](const Sender&, GameEventArgs& e) { OnStart(e); }, this));
    ev->Subscribe(ResourceUpdateChangedEventArgs::EventId(),
                  EventHandler([this](const Sender&, GameEventArgs& e) { OnChanged(e); }, this));
    ev->Subscribe(ResourceUpdateSuccessEventArgs::EventId(),
                  EventHandler([this](const Sender&, GameEventArgs& e) { OnSuccess(e); }, this));
    ev->Subscribe(ResourceUpdateFailureEventArgs::EventId(),
                  EventHandler([this](const Sender&, GameEventArgs& e) { OnFailure(e); }, this));
}

void ResourceUpdateProgress::UnsubscribeEvents() {
    auto* ev = Events();
    if (!ev) return;
    using namespace Framework;
    for (int id : {ResourceUpdateStartEventArgs::EventId(), ResourceUpdateChangedEventArgs::EventId(),
                   ResourceUpdateSuccessEventArgs::EventId(), ResourceUpdateFailureEventArgs::EventId()})
        ev->Unsubscribe(id, EventHandler({}, this));
}

// The pointer refers into the vector, so it must not be kept across a push_back or an erase.
UpdateLengthData* ResourceUpdateProgress::Find(const std::string& name) {
    for (auto& d : mUpdateLengthData)
        if (d.Name == name) return &d;
    return nullptr;
}

void ResourceUpdateProgress::Invalid(const std::string& name) {
    Log::Warning("Update resource '{0}' is invalid.", name);
}

void ResourceUpdateProgress::OnStart(GameEventArgs& e) {
    auto& a = static_cast<Framework::ResourceUpdateStartEventArgs&>(e);
    // A name that is already listed is reported and its byte count restarted instead of being
    // added twice, which would count its bytes double in the total.
    if (auto* d = Find(a.Name)) {
        Invalid(a.Name);
        d->Length = 0;
        RefreshProgress();
        return;
    }
    mUpdateLengthData.push_back({a.Name, 0});
}

void ResourceUpdateProgress::OnChanged(GameEventArgs& e) {
    auto& a = static_cast<Framework::ResourceUpdateChangedEventArgs&>(e);
    auto* d = Find(a.Name);
    if (!d) return Invalid(a.Name);
    // CurrentLength is the running total for this resource, so it replaces the old value and is
    // not added to it.
    d->Length = a.CurrentLength;
    RefreshProgress();
}

void ResourceUpdateProgress::OnSuccess(GameEventArgs& e) {
    auto& a = static_cast<Framework::ResourceUpdateSuccessEventArgs&>(e);
    Log::Info("Update resource '{0}' success.", a.Name);
    auto* d = Find(a.Name);
    if (!d) return Invalid(a.Name);
    // Setting the full compressed size makes finished entries add up towards
    // mUpdateTotalZipLength, even if the last change event reported less.
    d->Length = a.CompressedLength;
    ++mUpdateSuccessCount;
    RefreshProgress();
}

void ResourceUpdateProgress::OnFailure(GameEventArgs& e) {
    auto& a = static_cast<Framework::ResourceUpdateFailureEventArgs&>(e);
    auto text = fmt::format("Update resource '{0}' failure from '{1}' with error message '{2}', retry count '{3}'.",
                            a.Name, a.DownloadUri, a.ErrorMessage, a.RetryCount);
    // Only the final failure opens the dialog. With a limit of 3, a retry count of 2 just drops
    // the entry, while 3 asks the user. The variant that shows speed leaves the error text out of
    // the dialog.
    if (a.RetryCount >= a.TotalRetryCount) {
        Log::Warning("{0}", text);
        OpenFailureDialog(WithSpeed() ? std::string() : text);
        return;
    }
    Log::Info("{0}", text);
    auto it =
        std::find_if(mUpdateLengthData.begin(), mUpdateLengthData.end(), [&](auto& d) { return d.Name == a.Name; });
    if (it == mUpdateLengthData.end()) return Invalid(a.Name);
    // Removing the entry takes its partial bytes out of the total and lets the next start event
    // add the name afresh, without the duplicate warning.
    mUpdateLengthData.erase(it);
    RefreshProgress();
}

// Recomputes the total from the list each time, so restarts and removed entries need no
// correction. The result goes to the loading form, if one is live, and to the terminal,
// independently of each other.
void ResourceUpdateProgress::RefreshProgress() {
    auto* ui = LiveLoadingUI();
    int64_t downloaded = 0;
    for (auto& d : mUpdateLengthData) downloaded += d.Length;
    // The guard covers a total of zero, which would otherwise divide by zero; the bar then stays
    // empty.
    float fraction =
        mUpdateTotalZipLength > 0 ? static_cast<float>(downloaded) / static_cast<float>(mUpdateTotalZipLength) : 0.0f;
    auto* download = Game::Download();
    float speed = download ? download->CurrentSpeed() : 0.0f;
    auto bytes = WithSpeed() ? &GetByteLengthString : &GetLengthString;
    if (ui) {
        std::vector<std::string> args{std::to_string(mUpdateSuccessCount), std::to_string(mUpdateCount),
                                      bytes(downloaded), bytes(mUpdateTotalZipLength), fmt::format("{}", fraction)};
        // The speed is an extra sixth argument, so the text's earlier placeholders have the same
        // meaning in both variants.
        if (WithSpeed()) args.push_back(GetByteLengthString(static_cast<int64_t>(speed)));
        ui->SetProgress(fraction, L("UpdateResource.Tips", args));
    }
    // A bar on the terminal, at most ten times a second and once at the end.
    if (!isatty(STDERR_FILENO)) return;
    double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    bool done = mUpdateSuccessCount >= mUpdateCount;
    // The finishing call skips the time limit, so the last state and its closing newline are not
    // lost to the throttle.
    if (!done && now - m_LastTerminal < 0.1) return;
    m_LastTerminal = now;
    // The clamp keeps 30 - filled from going negative, which would ask std::string for a huge
    // length. A fraction of 0.25 gives 7.5, cut to 7 marks and 23 dots.
    int filled = static_cast<int>(std::clamp(fraction, 0.0f, 1.0f) * 30.0f);
    // The carriage return redraws the same line, and the escape code erases what a longer earlier
    // text left behind it.
    std::fprintf(stderr, "\r[%s%s] %d/%d %s / %s %s/s\x1b[K%s", std::string(filled, '#').c_str(),
                 std::string(30 - filled, '.').c_str(), mUpdateSuccessCount, mUpdateCount,
                 GetByteLengthString(downloaded).c_str(), GetByteLengthString(mUpdateTotalZipLength).c_str(),
                 GetByteLengthString(static_cast<int64_t>(speed)).c_str(), done ? "\n" : "");
    std::fflush(stderr);
}

void ResourceUpdateProgress::OpenFailureDialog(const std::string& messageArgument) {
    // Several resources can fail, and the overall callback can report errors too; the flag limits
    // this to one dialog for each entry of the procedure. OnEnter clears it.
    if (m_FailureDialogOpened) return;
    m_FailureDialogOpened = true;
    auto p = std::make_shared<DialogParams>();
    p->Mode = 2;
    p->Title = L("UpdateResource.FailureTitle");
    p->Message = L("UpdateResource.Message", {messageArgument});
    p->ConfirmText = L("RetryButton");
    std::weak_ptr<bool> alive = m_Alive;
    p->OnClickConfirm = [this, alive](const std::any&) {
        // OnUpdate of the derived procedure reads this flag and returns to the splash procedure.
        if (alive.lock()) mNeedRetry = true;
    };
    p->CancelText = L("QuitButton");
    p->OnClickCancel = [](const std::any&) { QuitApplication(); };
    OpenDialog(p);
}

// Calls start at once unless the device is on a carrier network, where the user must confirm
// first. mUpdateTotalZipLength must be set before this call because the message quotes it, in
// whole KB rounded down: 5000000 bytes reads as 4882.
void ResourceUpdateProgress::OpenCarrierDialogOrStart(std::function<void()> start) {
    if (Engine::Application::internetReachability != Engine::NetworkReachability::ReachableViaCarrierDataNetwork) {
        start();
        return;
    }
    auto p = std::make_shared<DialogParams>();
    p->Mode = 2;
    p->Title = L("UpdateResourceViaCarrierDataNetwork.Title");
    p->Message = L("UpdateResourceViaCarrierDataNetwork.Message", {std::to_string(mUpdateTotalZipLength / 1024), "KB"});
    p->ConfirmText = L("UpdateButton");
    std::weak_ptr<bool> alive = m_Alive;
    // The start function is copied into the callback, since the dialog is answered long after this
    // method has returned.
    p->OnClickConfirm = [alive, start](const std::any&) {
        if (alive.lock()) start();
    };
    p->CancelText = L("QuitButton");
    p->OnClickCancel = [](const std::any&) { QuitApplication(); };
    OpenDialog(p);
}

// ---- ProcedureUpdateResources --------------------------------------------------------------

LoadingForm* ProcedureUpdateResources::LiveLoadingUI() const {
    // Returns the form only while its object exists and is active, so progress is not written to a
    // loading screen that has been closed.
    auto* form = mLoadingUI.get();
    return form && form->gameObject() && form->gameObject()->activeSelf() ? form : nullptr;
}

void ProcedureUpdateResources::OnEnter(ProcedureOwner& owner) {
    ProcedureBase::OnEnter(owner);
    LogEnter(*this);
    mUpdateResourcesComplete = false;
    // Missing values count as zero, and both entries are removed after reading so the next pass
    // starts clean.
    mUpdateCount = owner.HasData("UpdateResourceCount") ? owner.GetInt32("UpdateResourceCount") : 0;
    mUpdateTotalZipLength =
        owner.HasData("UpdateResourceTotalZipLength") ? owner.GetInt64("UpdateResourceTotalZipLength") : 0;
    owner.RemoveData("UpdateResourceCount");
    owner.RemoveData("UpdateResourceTotalZipLength");
    mUpdateSuccessCount = 0;
    mUpdateLengthData.clear();
    // No form is held until the download starts, so the loading screen does not appear behind an
    // unanswered carrier dialog.
    mLoadingUI = nullptr;
    m_FailureDialogOpened = false;
    // Comes before the start call, which may run immediately, so the first start events are not
    // missed.
    SubscribeEvents();
    std::weak_ptr<bool> alive = m_Alive;
    OpenCarrierDialogOrStart([this, alive] {
        if (alive.lock()) StartUpdateResources();
    });
}

// Runs directly from OnEnter or later from the carrier dialog. It opens the loading screen first,
// so the first progress event already has a form to write to.
void ProcedureUpdateResources::StartUpdateResources() {
    mLoadingUI = Game::GameData() ? Game::GameData()->OpenLoadingUI() : nullptr;
    Log::Info("Start update resources...");
    auto* resource = Game::Resource();
    if (!resource) {
        Log::Error("No resource manager: resources can not be updated.");
        return;
    }
    std::weak_ptr<bool> alive = m_Alive;
    resource->UpdateResources([this, alive](const std::string&, bool ok) {
        if (!alive.lock()) return;
        if (ok) {
            mUpdateResourcesComplete = true;
            Log::Info("Update resources complete with no errors.");
        } else {
            Log::Warning("Update resources complete with errors.");
            // Does nothing if a single resource's final failure has already opened the dialog.
            OpenFailureDialog("");
        }
    });
}

void ProcedureUpdateResources::OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) {
    ProcedureBase::OnUpdate(owner, elapseSeconds, realElapseSeconds);
    // Retry wins over completion. The tracking call after the state change is made only when the
    // download finished without errors.
    if (mNeedRetry) {
        ChangeState<ProcedureSplash>(owner);
    } else if (mUpdateResourcesComplete) {
        ChangeState<ProcedurePreload>(owner);
        TrakHelper::trackResouceUpdateComplete();
    }
}

void ProcedureUpdateResources::OnLeave(ProcedureOwner& owner, bool isShutdown) {
    // Closes the loading screen on every way out, including retry and shutdown, and clears the
    // flags so the next entry does not change state at once.
    if (auto* data = Game::GameData()) data->CloseLoadingUI();
    mNeedRetry = false;
    mUpdateResourcesComplete = false;
    UnsubscribeEvents();
    ProcedureBase::OnLeave(owner, isShutdown);
}

void ProcedureUpdateResources::OnDestroy(ProcedureOwner& owner) {
    m_Alive.reset();
    ProcedureBase::OnDestroy(owner);
}

// ---- ProcedureUpdateResource ---------------------------------------------------------------

LoadingForm* ProcedureUpdateResource::LiveLoadingUI() const {
    auto* form = mUpdateLoadingUI.get();
    return form && form->gameObject() && form->gameObject()->activeSelf() ? form : nullptr;
}

void ProcedureUpdateResource::OnEnter(ProcedureOwner& owner) {
    ProcedureBase::OnEnter(owner);
    LogEnter(*this);
    mUpdateAllComplete = false;
    mUpdateCount = 0;
    mUpdateTotalZipLength = 0;
    mUpdateSuccessCount = 0;
    mUpdateLengthData.clear();
    m_FailureDialogOpened = false;
    // Opened before the check here, unlike in ProcedureUpdateResources, because the check itself
    // is shown on the loading form.
    mUpdateLoadingUI = Game::GameData() ? Game::GameData()->OpenLoadingUI() : nullptr;
    if (auto* ui = LiveLoadingUI()) ui->SetProgress(0.0f, L("UpdateResource.CheckRes"));
    SubscribeEvents();
    auto* resource = Game::Resource();
    if (!resource) {
        Log::Error("No resource manager: resources can not be checked.");
        return;
    }
    std::weak_ptr<bool> alive = m_Alive;
    resource->CheckResources([this, alive](int, int, int count, int64_t length, int64_t zipLength) {
        if (!alive.lock()) return;
        Log::Info(
            "Check resources complete, '{0}' resources need to update, zip length is '{1}', unzip length is '{2}'.",
            count, zipLength, length);
        if (auto* ui = LiveLoadingUI()) ui->SetProgress(1.0f, L("UpdateResource.CheckResDone"));
        // Stored before the carrier question, which shows the size, and before the first progress
        // event, which divides by it.
        mUpdateCount = count;
        mUpdateTotalZipLength = zipLength;
        // With nothing to download the procedure is complete at once, without a carrier question.
        if (count <= 0) {
            mUpdateAllComplete = true;
            return;
        }
        OpenCarrierDialogOrStart([this, alive] {
            if (alive.lock()) StartUpdate();
        });
    });
}

void ProcedureUpdateResource::StartUpdate() {
    Log::Info("Start update resource group 'Empty' ...");
    auto* resource = Game::Resource();
    if (!resource) return;
    std::weak_ptr<bool> alive = m_Alive;
    resource->UpdateResources("", [this, alive](const std::string&, bool ok) {
        if (!alive.lock()) return;
        if (ok) {
            mUpdateAllComplete = true;
            Log::Info("Update other resources complete with no errors.");
        } else {
            OpenFailureDialog("0");
            Log::Warning("Update other resources complete with errors.");
        }
    });
}

void ProcedureUpdateResource::OnUpdate(ProcedureOwner& owner, float elapseSeconds, float realElapseSeconds) {
    ProcedureBase::OnUpdate(owner, elapseSeconds, realElapseSeconds);
    if (mNeedRetry)
        ChangeState<ProcedureSplash>(owner);
    else if (mUpdateAllComplete)
        ChangeState<ProcedurePreload>(owner);
}

void ProcedureUpdateResource::OnLeave(ProcedureOwner& owner, bool isShutdown) {
    // Only the reference is dropped here; this procedure does not close the loading screen itself.
    mUpdateLoadingUI = nullptr;
    mNeedRetry = false;
    mUpdateAllComplete = false;
    UnsubscribeEvents();
    ProcedureBase::OnLeave(owner, isShutdown);
}

void ProcedureUpdateResource::OnDestroy(ProcedureOwner& owner) {
    m_Alive.reset();
    ProcedureBase::OnDestroy(owner);
}

// ---- registration --------------------------------------------------------------------------

void RegisterUpdateProcedures(Framework::ProcedureRegistry& r) {
    r.Register<ProcedureCheckVersion>();
    r.Register<ProcedureUpdateVersion>();
    r.Register<ProcedureCheckResources>();
    r.Register<ProcedureUpdateResources>();
    r.Register<ProcedureUpdateResource>();
}

// Appends to the list and leaves names already in it untouched, so the caller can combine several
// groups.
void AppendUpdateProcedureNames(std::vector<std::string>& names) {
    for (auto n : {ProcedureCheckVersion::StaticName(), ProcedureUpdateVersion::StaticName(),
                   ProcedureCheckResources::StaticName(), ProcedureUpdateResources::StaticName(),
                   ProcedureUpdateResource::StaticName()})
        names.emplace_back(n);
}

}  // namespace Vesk
