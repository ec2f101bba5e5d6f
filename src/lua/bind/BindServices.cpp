// The framework's service components as Lua sees them: settings, web requests, downloads,
// resources, sound and procedures, with the event records they fire.
#include <filesystem>
#include <map>
#include <stdexcept>

#include "engine/Application.h"
#include "framework/DownloadComponent.h"
#include "framework/GameEventArgs.h"
#include "framework/ProcedureComponent.h"
#include "framework/ResourceComponent.h"
#include "framework/SettingComponent.h"
#include "framework/SoundComponent.h"
#include "framework/Url.h"
#include "framework/WebRequestComponent.h"
#include "lua/bind/BindSupport.h"
#include "lua/bind/LuaBindings.h"

namespace Vesk {

namespace {
using namespace Framework;

// An event record class with its id as the constant EventId, for Vesk.LuaCallStatic.AddEvent.
template <class T>
LuaClass<T> Record(LuaEnv& env, const char* path) {
    // EventId() is called once, while the class is being bound, and its result is stored as a
    // constant. The id must therefore be fixed by then and stay the same for the life of the
    // environment.
    return LuaClass<T>(env, path).template Base<GameEventArgs>().Constant("EventId", T::EventId());
}

// ---- settings ----

void BindSettingComponent(LuaEnv& env) {
    using S = SettingComponent;
    // The getters take the default as an optional argument, because a bound function has no C++
    // default arguments. GetInt("volume") asks the component for 0 when the setting is missing,
    // and GetInt("volume", 5) asks for 5. The setters have one signature each and are bound
    // directly.
    FrameworkClass<S>(env, "SettingComponent")
        .Property("Count", [](S& s) { return static_cast<int64_t>(s.Count()); })
        .Method("HasSetting", &S::HasSetting)
        .Method("RemoveSetting", &S::RemoveSetting)
        .Method("RemoveAllSettings", &S::RemoveAllSettings)
        .Method("Save", &S::Save)
        .Method("GetBool",
                [](S& s, const std::string& n, std::optional<bool> d) { return s.GetBool(n, d.value_or(false)); })
        .Method("GetInt", [](S& s, const std::string& n, std::optional<int> d) { return s.GetInt(n, d.value_or(0)); })
        .Method("GetFloat",
                [](S& s, const std::string& n, std::optional<float> d) { return s.GetFloat(n, d.value_or(0.0f)); })
        .Method("GetString", [](S& s, const std::string& n,
                                std::optional<std::string> d) { return s.GetString(n, d.value_or(std::string())); })
        .Method("SetBool", &S::SetBool)
        .Method("SetInt", &S::SetInt)
        .Method("SetFloat", &S::SetFloat)
        .Method("SetString", &S::SetString);
}

// ---- web requests ----

// The fields of a form: a Vesk.Framework.WebForm in its own order, or a table of names to values
// in name order (a table has no order of its own, and the body should be the same every run).
WebForm FormOf(const LuaRef& value) {
    // Anything that is not a table must be a WebForm, and As makes that conversion. Going through
    // std::map sorts the names: {b = "2", a = "1"} adds a first and then b. A script that needs
    // its own field order has to build a WebForm.
    if (value.Type() != LUA_TTABLE) return value.As<WebForm>();
    WebForm form;
    for (auto& [name, text] : value.As<std::map<std::string, std::string>>()) form.AddField(name, text);
    return form;
}

// Turns the options table of AddWebRequest into a request record. LuaOptions checks the keys
// before anything else is read, so a misspelt option raises an error before the component hears of
// the request. The order below matters: the form sets a content type, which the contentType option
// may then replace.
WebRequestInfo RequestOf(std::string uri, LuaTable table) {
    LuaOptions o(std::move(table),
                 {"form", "body", "contentType", "headers", "timeout", "userData", "onSuccess", "onFailure"});
    WebRequestInfo info;
    info.uri = std::move(uri);
    // Both options fill info.body, so without this check the body would silently overwrite the
    // encoded form while the form's content type stayed in place.
    if (o.Has("form") && o.Has("body")) throw LuaTypeError("options 'form' and 'body' exclude each other");
    // Raw is used because the value may be a table or a WebForm, which FormOf tells apart. The
    // form is encoded here and now, so fields that the script adds to it later do not reach this
    // request.
    if (o.Has("form")) {
        info.post = true;
        info.body = Utility::Url::EncodeForm(FormOf(o.Raw("form")));
        info.contentType = WebForm::ContentType;
    }
    // The test is for the option being present, not for its text being non-empty, so body = ""
    // still makes the request a POST.
    if (auto body = o.Get<std::string>("body")) {
        info.post = true;
        info.body = std::move(*body);
    }
    // This comes after the form on purpose: a form together with contentType = "text/plain" is
    // sent with text/plain. For a body without this option, the content type stays as
    // WebRequestInfo initialises it.
    if (auto type = o.Get<std::string>("contentType")) info.contentType = std::move(*type);
    // The map holds one value for each header name and hands them over sorted by name, so the
    // order in which the script wrote them is lost.
    if (auto headers = o.Get<std::map<std::string, std::string>>("headers"))
        info.headers.assign(headers->begin(), headers->end());
    info.timeout = o.Get<float>("timeout", 0.0f);
    info.userData = o.Get<std::any>("userData", {});
    // A callback the script leaves out becomes an empty std::function, which must be tested before
    // it is called. The record passed to a callback is lent for that call, so Lua code has to copy
    // out the values it wants to keep.
    info.onSuccess = RecordCallback<WebRequestSuccessEventArgs>(o.Function("onSuccess"));
    info.onFailure = RecordCallback<WebRequestFailureEventArgs>(o.Function("onFailure"));
    return info;
}

void BindWebForm(LuaEnv& env) {
    // Encode uses the same EncodeForm as the form option of a request, so a script can look at the
    // exact body that a form would produce.
    LuaClass<WebForm>(env, "Vesk.Framework.WebForm")
        .Constructor<>()
        .Method("AddField",
                [](WebForm& f, const std::string& name, const std::string& value) { f.AddField(name, value); })
        .Property("Count", [](WebForm& f) { return static_cast<int64_t>(f.Count()); })
        .Method("Clear", &WebForm::Clear)
        .Method("Encode", [](WebForm& f) { return Utility::Url::EncodeForm(f); });
}

void BindWebRequestComponent(LuaEnv& env) {
    using W = WebRequestComponent;
    // AddWebRequest has four shapes: the address alone, the address with an options table, with a
    // WebForm and user data, or with raw bytes and user data. Callbacks, headers and a timeout for
    // one request can be given only through the options table. The task and agent counts are cast
    // to int64_t so that Lua receives signed integers.
    FrameworkClass<W>(env, "WebRequestComponent")
        .Field("timeout", &W::timeout)
        .Field("maxConcurrentRequests", &W::maxConcurrentRequests)
        .Field("maxResponseBytes", &W::maxResponseBytes)
        .Method(
            "AddWebRequest", [](W& w, const std::string& uri) { return w.AddWebRequest(uri); },
            [](W& w, const std::string& uri, LuaTable options) {
                // Errors in the options are thrown by RequestOf before AddWebRequest runs, so a
                // rejected table leaves no request behind.
                return w.AddWebRequest(RequestOf(uri, std::move(options)));
            },
            [](W& w, const std::string& uri, WebForm& form, std::any userData) {
                return w.AddWebRequest(uri, form, std::move(userData));
            },
            [](W& w, const std::string& uri, std::vector<uint8_t> body, std::any userData) {
                return w.AddWebRequest(uri, std::move(body), std::move(userData));
            })
        .Method("RemoveWebRequest", &W::RemoveWebRequest)
        .Method("RemoveAllWebRequests", &W::RemoveAllWebRequests)
        .Method("HasWebRequest", &W::HasWebRequest)
        .Property("WaitingTaskCount", [](W& w) { return static_cast<int64_t>(w.WaitingTaskCount()); })
        .Property("WorkingAgentCount", [](W& w) { return static_cast<int64_t>(w.WorkingAgentCount()); });
}

void BindWebRequestEvents(LuaEnv& env) {
    using Start = WebRequestStartEventArgs;
    // SerialId, WebRequestUri and UserData appear on all three request records, so one Lua handler
    // can match a start with its success or failure. StatusCode is bound for the two outcomes
    // alone.
    Record<Start>(env, "Vesk.Framework.WebRequestStartEventArgs")
        .Property("SerialId", &Start::SerialId)
        .Property("WebRequestUri", &Start::WebRequestUri)
        .Property("UserData", &Start::UserData);
    using Success = WebRequestSuccessEventArgs;
    Record<Success>(env, "Vesk.Framework.WebRequestSuccessEventArgs")
        .Property("SerialId", &Success::SerialId)
        .Property("WebRequestUri", &Success::WebRequestUri)
        .Property("StatusCode", &Success::StatusCode)
        .Property("UserData", &Success::UserData)
        .Method("GetWebResponseText", &Success::GetWebResponseText);
    using Failure = WebRequestFailureEventArgs;
    Record<Failure>(env, "Vesk.Framework.WebRequestFailureEventArgs")
        .Property("SerialId", &Failure::SerialId)
        .Property("WebRequestUri", &Failure::WebRequestUri)
        .Property("StatusCode", &Failure::StatusCode)
        .Property("ErrorMessage", &Failure::ErrorMessage)
        .Property("UserData", &Failure::UserData);
}

// ---- downloads ----

// A download's file from Lua: a relative name below the persistent-data directory. Scripts may
// pass names that come from a server, so nothing may lead out of that directory.
std::filesystem::path DataFile(const std::string& name) {
    namespace fs = std::filesystem;
    // This lambda always throws, so each check below can rely on the ones before it having passed.
    auto refuse = [&](const std::string& why) { throw std::invalid_argument("refusing '" + name + "': " + why); };
    // The empty name has to go first, because the later check calls name.front(), which is
    // undefined on an empty string.
    if (name.empty()) refuse("the path is empty");
    // A Lua string may hold NUL bytes, but system calls stop at the first one: "a.bin\0.txt" would
    // be checked as a whole and then opened as a.bin.
    if (name.find('\0') != std::string::npos) refuse("the path contains a NUL byte");
    const fs::path path(name);
    // Joining with an absolute path would drop the root altogether. Both slashes are tested by
    // hand because a backslash is an ordinary character to std::filesystem on POSIX systems. The
    // root name test catches names such as "C:file" on Windows, which have a drive but do not
    // count as absolute.
    if (name.front() == '/' || name.front() == '\\' || path.is_absolute() || path.has_root_name())
        refuse("an absolute path would leave the data directory");
    // Steps are compared whole, so "a/../b" is refused even though it would end up inside the
    // directory, while "a..b/c" passes.
    for (auto& step : path)
        if (step == "..") refuse("a '..' step would leave the data directory");
    // The root is read on each call, so it has to be set before a script asks for its first
    // download. With an empty root the join would give a path relative to the working directory.
    // This is a runtime_error and not an invalid_argument because the script's name is not at
    // fault.
    const fs::path& root = Engine::Application::persistentDataPath;
    if (root.empty()) throw std::runtime_error("the persistent-data directory is not set");
    // With the root /data, the name maps/a.bin gives /data/maps/a.bin. Folders in the name are
    // kept.
    return root / path;
}

// Builds the download record for both forms of AddDownload. The option keys are checked first and
// the path second, so a call with both a misspelt option and a bad path reports the option. An
// empty table is valid input and leaves every option at its fallback.
DownloadInfo DownloadOf(const std::string& path, std::string uri, LuaTable table) {
    LuaOptions o(std::move(table), {"userData", "expectedLength", "expectedCrc32", "expectedMd5", "maxRetries",
                                    "onStart", "onUpdate", "onSuccess", "onFailure"});
    DownloadInfo info;
    info.downloadPath = DataFile(path);
    info.downloadUri = std::move(uri);
    info.userData = o.Get<std::any>("userData", {});
    // The length and the CRC stay optional rather than falling back to 0, because 0 is a value
    // that a script may really expect.
    info.expectedLength = o.Get<int64_t>("expectedLength");
    info.expectedCrc32 = o.Get<uint32_t>("expectedCrc32");
    info.expectedMd5 = o.Get<std::string>("expectedMd5", "");
    // The fallback of -1 keeps an omitted maxRetries apart from an explicit 0.
    info.maxRetries = o.Get<int>("maxRetries", -1);
    info.onStart = RecordCallback<DownloadStartEventArgs>(o.Function("onStart"));
    info.onUpdate = RecordCallback<DownloadUpdateEventArgs>(o.Function("onUpdate"));
    info.onSuccess = RecordCallback<DownloadSuccessEventArgs>(o.Function("onSuccess"));
    info.onFailure = RecordCallback<DownloadFailureEventArgs>(o.Function("onFailure"));
    return info;
}

void BindDownloadComponent(LuaEnv& env) {
    using D = DownloadComponent;
    FrameworkClass<D>(env, "DownloadComponent")
        .Field("maxConcurrentDownloads", &D::maxConcurrentDownloads)
        .Field("retryCount", &D::retryCount)
        .Field("retryDelay", &D::retryDelay)
        .Field("timeout", &D::timeout)
        .Field("resume", &D::resume)
        .Method(
            "AddDownload",
            [](D& d, const std::string& path, const std::string& uri) {
                // The short form passes an empty table through DownloadOf instead of calling the
                // component directly, so its path goes through DataFile as well. An overload added
                // here must do the same, or its path would not be held to the data directory.
                return d.AddDownload(DownloadOf(path, uri, LuaTable()));
            },
            [](D& d, const std::string& path, const std::string& uri, LuaTable options) {
                return d.AddDownload(DownloadOf(path, uri, std::move(options)));
            })
        .Method("RemoveDownload", &D::RemoveDownload)
        .Method("RemoveAllDownloads", &D::RemoveAllDownloads)
        .Method("HasDownload", &D::HasDownload)
        .Property("CurrentSpeed", &D::CurrentSpeed)
        .Property("WaitingTaskCount", [](D& d) { return static_cast<int64_t>(d.WaitingTaskCount()); })
        .Property("WorkingAgentCount", [](D& d) { return static_cast<int64_t>(d.WorkingAgentCount()); });
}

// The fields every download record shares.
template <class T>
LuaClass<T> DownloadRecord(LuaEnv& env, const char* path) {
    // The class object is returned so that callers can chain further properties onto the shared
    // ones. T must have all six accessors, otherwise the template does not compile.
    return Record<T>(env, path)
        .Property("SerialId", &T::SerialId)
        .Property("DownloadPath", &T::DownloadPath)
        .Property("DownloadUri", &T::DownloadUri)
        .Property("CurrentLength", &T::CurrentLength)
        .Property("TotalLength", &T::TotalLength)
        .Property("UserData", &T::UserData);
}

void BindDownloadEvents(LuaEnv& env) {
    using Start = DownloadStartEventArgs;
    DownloadRecord<Start>(env, "Vesk.Framework.DownloadStartEventArgs").Property("RetryCount", &Start::RetryCount);
    DownloadRecord<DownloadUpdateEventArgs>(env, "Vesk.Framework.DownloadUpdateEventArgs");
    DownloadRecord<DownloadSuccessEventArgs>(env, "Vesk.Framework.DownloadSuccessEventArgs");
    using Failure = DownloadFailureEventArgs;
    // Update and success records need nothing beyond the shared fields. A failure adds its message
    // and the retry details, so a handler can read WillRetry before it gives up on the file.
    DownloadRecord<Failure>(env, "Vesk.Framework.DownloadFailureEventArgs")
        .Property("ErrorMessage", &Failure::ErrorMessage)
        .Property("RetryCount", &Failure::RetryCount)
        .Property("TotalRetryCount", &Failure::TotalRetryCount)
        .Property("WillRetry", &Failure::WillRetry);
}

// ---- resources ----

void BindAsset(LuaEnv& env) {
    LuaClass<Asset>(env, "Vesk.Framework.Asset")
        .Property("Name", &Asset::Name)
        .Property("Text", &Asset::Text)
        .Property("Size", [](Asset& a) { return static_cast<int64_t>(a.Size()); });
}

// Collects the three load callbacks from an options table. The template arguments are the Lua
// parameters in order: onSuccess receives a string, the asset, a float and the user data. They
// have to stay in step with the signatures in LoadAssetCallbacks. These callbacks take plain
// values, so ReportingCallback is used rather than the lent records of RecordCallback.
LoadAssetCallbacks AssetCallbacksOf(const LuaOptions& o) {
    LoadAssetCallbacks callbacks;
    callbacks.success = ReportingCallback<std::string, Asset, float, std::any>(o.Function("onSuccess"));
    callbacks.failure =
        ReportingCallback<std::string, LoadResourceStatus, std::string, std::any>(o.Function("onFailure"));
    callbacks.update = ReportingCallback<std::string, float, std::any>(o.Function("onUpdate"));
    return callbacks;
}

void BindResourceComponent(LuaEnv& env) {
    using R = ResourceComponent;
    // CurrentVariant is the one property here with a setter. The others report state that a script
    // can read but not assign.
    FrameworkClass<R>(env, "ResourceComponent")
        .Property("ResourceMode", [](R& r) { return static_cast<int64_t>(r.GetResourceMode()); })
        .Property("EditorResourceMode", &R::IsEditorResourceMode)
        .Property("CurrentVariant", &R::CurrentVariant, [](R& r, std::string v) { r.SetCurrentVariant(std::move(v)); })
        .Property("ResourcesInitialized", &R::ResourcesInitialized)
        .Property("LoadingAssetCount", [](R& r) { return static_cast<int64_t>(r.LoadingAssetCount()); })
        .Property("CachedAssetCount", [](R& r) { return static_cast<int64_t>(r.CachedAssetCount()); })
        .Property("IsUpdating", &R::IsUpdating)
        .Property("UpdateWaitingCount", [](R& r) { return static_cast<int64_t>(r.UpdateWaitingCount()); })
        .Method("GetInternalResourceVersion", &R::GetInternalResourceVersion)
        .Method("HasAsset", [](R& r, const std::string& name) { return r.HasAsset(name); })
        .Method("LoadAsset",
                [](R& r, const std::string& name, LuaTable options) {
                    // The options object lives only until this lambda returns. That is enough,
                    // because each callback holds its own Lua function and the user data is passed
                    // on by value.
                    LuaOptions o(std::move(options), {"onSuccess", "onFailure", "onUpdate", "userData", "priority"});
                    r.LoadAsset(name, AssetCallbacksOf(o), o.Get<std::any>("userData", {}), o.Get<int>("priority", 0));
                })
        .Method("UnloadAsset", &R::UnloadAsset);
}

// ---- sound ----

void BindPlaySoundParams(LuaEnv& env) {
    using P = PlaySoundParams;
    // A script creates one of these, sets the fields it cares about and passes it to PlaySound.
    // Fields it leaves alone keep the values that the constructor gave them.
    LuaClass<P>(env, "Vesk.Framework.PlaySoundParams")
        .Constructor<>()
        .Field("Time", &P::Time)
        .Field("MuteInSoundGroup", &P::MuteInSoundGroup)
        .Field("Loop", &P::Loop)
        .Field("Priority", &P::Priority)
        .Field("VolumeInSoundGroup", &P::VolumeInSoundGroup)
        .Field("FadeInSeconds", &P::FadeInSeconds)
        .Field("Pitch", &P::Pitch)
        .Field("PanStereo", &P::PanStereo)
        .Field("SpatialBlend", &P::SpatialBlend)
        .Field("MaxDistance", &P::MaxDistance)
        .Field("DopplerLevel", &P::DopplerLevel);
}

void BindSoundComponent(LuaEnv& env) {
    using S = SoundComponent;
    // Fade times are optional and fall back to 0, so StopSound(7) calls StopSound(7, 0).
    // HasSoundGroup has no lookup of its own: it asks for the group and tests the result for null.
    FrameworkClass<S>(env, "SoundComponent")
        .Field("DefaultSoundLength", &S::DefaultSoundLength)
        .Property("SoundGroupCount", [](S& s) { return static_cast<int64_t>(s.SoundGroupCount()); })
        .Method("HasSoundGroup", [](S& s, const std::string& name) { return s.GetSoundGroup(name) != nullptr; })
        .Method("GetSoundGroup", &S::GetSoundGroup)
        .Method("AddSoundGroup",
                [](S& s, const std::string& name, std::optional<int> agentCount) {
                    // The braces build the group's description from the name and the agent count,
                    // so AddSoundGroup("Music") asks for a group with one agent.
                    return s.AddSoundGroup({name, agentCount.value_or(1)});
                })
        .Method("SetSoundLength", &S::SetSoundLength)
        .Method("PlaySound",
                [](S& s, const std::string& asset, const std::string& group, std::optional<int> priority,
                   std::shared_ptr<PlaySoundParams> params, std::any userData) {
                    // The component gets a bare pointer, null when no params were given. The
                    // shared_ptr parameter keeps the object alive for the duration of the call.
                    // The fifth argument is fixed at null and cannot be set from Lua.
                    return s.PlaySound(asset, group, priority.value_or(0), params.get(), nullptr, userData);
                })
        .Method("IsLoadingSound", &S::IsLoadingSound)
        .Method("StopSound", [](S& s, int id, std::optional<float> fade) { return s.StopSound(id, fade.value_or(0)); })
        .Method("StopAllLoadedSounds", [](S& s, std::optional<float> fade) { s.StopAllLoadedSounds(fade.value_or(0)); })
        .Method("PauseSound",
                [](S& s, int id, std::optional<float> fade) { return s.PauseSound(id, fade.value_or(0)); })
        .Method("ResumeSound",
                [](S& s, int id, std::optional<float> fade) { return s.ResumeSound(id, fade.value_or(0)); });
}

void BindSoundEvents(LuaEnv& env) {
    using Success = PlaySoundSuccessEventArgs;
    Record<Success>(env, "Vesk.Framework.PlaySoundSuccessEventArgs")
        .Property("SerialId", &Success::SerialId)
        .Property("SoundAssetName", &Success::SoundAssetName)
        .Property("SoundGroupName", &Success::SoundGroupName)
        .Property("Duration", &Success::Duration)
        .Property("UserData", &Success::UserData);
    using Failure = PlaySoundFailureEventArgs;
    // ErrorCode is cast to an integer, so Lua compares it as a number. The other fields match the
    // success record except that a message takes the place of the duration.
    Record<Failure>(env, "Vesk.Framework.PlaySoundFailureEventArgs")
        .Property("SerialId", &Failure::SerialId)
        .Property("SoundAssetName", &Failure::SoundAssetName)
        .Property("SoundGroupName", &Failure::SoundGroupName)
        .Property("ErrorCode", [](Failure& e) { return static_cast<int64_t>(e.ErrorCode); })
        .Property("ErrorMessage", &Failure::ErrorMessage)
        .Property("UserData", &Failure::UserData);
}

// ---- procedures ----

void BindProcedureComponent(LuaEnv& env) {
    using P = ProcedureComponent;
    // The name is copied into a std::string before it goes to Lua, so the value does not depend on
    // storage held by the procedure owner.
    FrameworkClass<P>(env, "ProcedureComponent")
        .Property("CurrentProcedureName", [](P& p) { return std::string(p.Owner().CurrentProcedureName()); })
        .Property("CurrentProcedureTime", &P::CurrentProcedureTime)
        .Method("HasProcedure", &P::HasProcedure);
}

}  // namespace

void BindServices(LuaEnv& env) {
    // The functions above are local to this file, so this list is the only way they get run. A new
    // Bind function has no effect until it is added here.
    RegisterAll(env, {BindSettingComponent, BindWebForm, BindWebRequestComponent, BindWebRequestEvents,
                      BindDownloadComponent, BindDownloadEvents, BindAsset, BindResourceComponent, BindPlaySoundParams,
                      BindSoundComponent, BindSoundEvents, BindProcedureComponent});
}

}  // namespace Vesk
