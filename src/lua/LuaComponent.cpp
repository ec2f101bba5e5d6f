/*
 * Runs the game's scripts in one Lua environment and records why a start failed. Awake creates the
 * environment with its loader and bindings, and Initialize then runs the main script and
 * ClientInit. Script requests go through a byte cache that falls back to LuaLoader, while the
 * packaged blob is decoded into a table of its own. Calls into Lua globals are skipped once the
 * environment is disposed of or gone.
 */
#include "lua/LuaComponent.h"

#include <algorithm>

#include "boot/Game.h"
#include "engine/Time.h"
#include "framework/BaseComponent.h"
#include "framework/Log.h"
#include "lua/LuaLoader.h"
#include "lua/bind/HostBindings.h"
#include "lua/runtime/LuaLogFunctions.h"

namespace Vesk {
namespace {

// Without a base component the answer is false, so the hints speak of packages.
bool IsEditorMode() {
    auto* base = Game::Base();
    return base && base->EditorResourceMode;
}

// What to do about a main script that failed: a missing module names the file to create.
std::string StartHint(const std::string& error) {
    const std::string marker = "module '";
    auto at = error.find(marker);
    if (at != std::string::npos && error.find("not found", at) != std::string::npos) {
        auto end = error.find('\'', at + marker.size());
        // For "module 'a/b' not found" the marker is at 0 and takes 8 characters, the closing
        // quote is at 11, and 11 - 0 - 8 = 3 characters give a/b.
        std::string module = error.substr(at + marker.size(), end - at - marker.size());
        if (IsEditorMode()) return fmt::format("create {0} or fix the require", LuaLoader::EditorFileFor(module));
        return fmt::format("no location holds the module '{0}': fix the require or add the script", module);
    }
    return "fix the error at that line; the game did not start";
}

}  // namespace

ScriptEventHandler::ScriptEventHandler(Fn fn, const void* key) : m_Fn(std::move(fn)), m_Key(key) {
    if (!m_Key) {
        // Keys run 1, 3, 5 and so on. Odd values cannot equal the address of an object aligned to
        // two bytes or more, so a generated key does not clash with such a pointer passed as key.
        static std::atomic<uintptr_t> s_Next{1};
        m_Key = reinterpret_cast<const void*>(s_Next.fetch_add(2));
    }
}

void LuaComponent::Awake() {
    FrameworkComponent::Awake();
    m_Lua = std::make_shared<LuaEnv>();
    // The lambda holds this, so the environment must not load scripts after the component is gone;
    // OnDestroy disposes of it first.
    m_Lua->AddLoader([this](const std::string& fn) { return Loader(fn); });
    RegisterHostBindings(*m_Lua);
    InstallLogFunctions(*m_Lua);
}

void LuaComponent::ReportStartFailure(StartFailure failure) {
    if (m_Started || m_StartFailure) return;
    // Stored before the callback runs, so GetStartFailure already has it there and a nested report
    // is dropped.
    m_StartFailure = std::move(failure);
    if (s_OnStartFailure) s_OnStartFailure(*m_StartFailure);
}

void LuaComponent::ReportScriptsUnavailable(const std::string& what) {
    if (auto* lua = Game::Lua())
        lua->ReportStartFailure({what,
                                 fmt::format("package mode reads the scripts from the asset Lua/{0}.lua of the "
                                             "packages in the shipped-data directory (docs/products.md)",
                                             MainScript),
                                 false});
}

void LuaComponent::Initialize() {
    // The record is static: a failure left by an earlier load would otherwise be taken for one of
    // the main script.
    LuaLoader::s_LastFailure.reset();
    try {
        LuaLoader::CallScript(MainScript);
    } catch (const std::exception& e) {  // unreadable or undecryptable: the cipher's error
        ReportStartFailure({fmt::format("the main script {0} cannot be loaded: {1}", MainScript, e.what()),
                            "check the script key (BuildSettings.json, docs/build-settings.md) against the one the "
                            "scripts were packed with",
                            false});
        throw;
    }
    // Failures arrive in two ways: loading errors as exceptions above, the rest in this record. An
    // empty message means that no script was found, otherwise it is the Lua error.
    if (auto& f = LuaLoader::s_LastFailure) {
        if (f->message.empty())
            ReportStartFailure({fmt::format("the main script {0} was not found", MainScript),
                                IsEditorMode()
                                    ? fmt::format("create {0}", LuaLoader::EditorFileFor(MainScript))
                                    : fmt::format("the packages lack the script asset Lua/{0}.lua (vesk pack, "
                                                  "docs/script-packs.md)",
                                                  MainScript),
                                false});
        else
            ReportStartFailure({LuaLoader::Locate(f->message), StartHint(f->message), true});
    }
    try {
        // Also reached after a recorded main script failure. An error here is then rethrown but
        // does not replace the first report.
        CallGlobal("ClientInit");
    } catch (const std::exception& e) {
        ReportStartFailure({LuaLoader::Locate(e.what()), "fix the error in ClientInit", true});
        throw;
    }
    // Once this is set, ReportStartFailure ignores later failures.
    if (!m_StartFailure) m_Started = true;
}

std::optional<LuaComponent::Bytes> LuaComponent::Loader(const std::string& fn) { return GetScripts(fn); }

// Only hits are cached: a script that was not found is looked up again on the next request. A
// cached script keeps its bytes until it is removed or replaced.
std::optional<LuaComponent::Bytes> LuaComponent::GetScripts(const std::string& fn) {
    if (auto it = m_Scripts.find(fn); it != m_Scripts.end()) return it->second;
    if (auto bytes = LuaLoader::LoadScript(fn)) {
        AddScripts(fn, *bytes);
        return bytes;
    }
    Framework::Log::Error("not find {0}", fn);
    return std::nullopt;
}

void LuaComponent::AddScripts(const std::string& AssetName, Bytes bytes) { m_Scripts[AssetName] = std::move(bytes); }

void LuaComponent::removeScripts(const std::string& path) { m_Scripts.erase(path); }

LuaValues LuaComponent::CallScript(const std::string& fileName) { return LuaLoader::CallScript(fileName); }

// Goes past the cache both ways: it neither reads m_Scripts nor stores the result there.
std::optional<LuaComponent::Bytes> LuaComponent::LoadScript(const std::string& fileName) {
    return LuaLoader::LoadScript(fileName);
}

// An entry without data returns an empty vector, an unknown name returns nullopt; callers must
// tell the two apart.
std::optional<LuaComponent::Bytes> LuaComponent::LoadLuaByte(const std::string& name) const {
    auto it = LuaBytesTable.find(name);
    if (it == LuaBytesTable.end()) return std::nullopt;
    return it->second;
}

// Records the damage as a start failure and still throws, so the caller cannot go on as if the
// table were complete.
void LuaComponent::DecodeLuaBytes(Bytes bytes) {
    try {
        DecodeLuaBlob(std::move(bytes));
    } catch (const LuaBytesError& e) {
        ReportStartFailure(
            {e.what(), "the packed-scripts asset is damaged: pack the scripts again (vesk pack)", false});
        throw;
    }
}

// Each entry is a name length, the name, a four-byte data length and the data, with nothing in
// between. The bytes 03 'a' 'b' 'c' 02 00 00 00 AA BB make one entry "abc" with two data bytes.
void LuaComponent::DecodeLuaBlob(Bytes bytes) {
    LuaBytes = std::move(bytes);
    // Cleared before decoding, so after an error the table holds just the new entries read up to
    // that point.
    LuaBytesTable.clear();
    const Bytes& b = LuaBytes;
    const size_t size = b.size();
    size_t pos = 0;
    while (pos < size) {
        const size_t entry = pos;
        // Name length: unsigned 7-bit groups, least significant first; at most five bytes
        // for a 32-bit value.
        uint64_t nameLen = 0;
        int shift = 0;
        for (;;) {
            if (pos >= size)
                throw LuaBytesError(fmt::format(
                    "DecodeLuaBytes: the blob ends inside the name length of the entry at offset {0}", entry));
            // The five allowed bytes use shifts 0, 7, 14, 21 and 28; a sixth would arrive here
            // with 35.
            if (shift > 28)
                throw LuaBytesError(fmt::format(
                    "DecodeLuaBytes: the name length of the entry at offset {0} is longer than five bytes", entry));
            uint8_t byte = b[pos++];
            // The high bit only says that another byte follows. 85 01 gives 5 + (1 << 7) = 133.
            nameLen |= static_cast<uint64_t>(byte & 0x7f) << shift;
            shift += 7;
            if (!(byte & 0x80)) break;
        }
        // Five groups carry up to 35 bits, which is why the sum is 64 bits wide and is checked
        // against the largest signed 32-bit value.
        if (nameLen > 0x7fffffffu)
            throw LuaBytesError(
                fmt::format("DecodeLuaBytes: the name length of the entry at offset {0} is negative", entry));
        // Compared with the bytes left rather than by adding to pos, so the sum cannot overflow;
        // pos is at most size here.
        if (nameLen > size - pos)
            throw LuaBytesError(
                fmt::format("DecodeLuaBytes: the blob ends inside the name of the entry at offset {0}", entry));
        std::string name(reinterpret_cast<const char*>(b.data() + pos), static_cast<size_t>(nameLen));
        pos += static_cast<size_t>(nameLen);
        if (size - pos < 4)
            throw LuaBytesError(
                fmt::format("DecodeLuaBytes: the blob ends inside the length of '{0}' at offset {1}", name, pos));
        // Little-endian whatever the host's byte order. The casts come before the shifts because a
        // byte promotes to int, where << 24 could reach the sign bit. 10 01 00 00 gives 16 + 256 =
        // 272.
        int32_t length =
            static_cast<int32_t>(static_cast<uint32_t>(b[pos]) | static_cast<uint32_t>(b[pos + 1]) << 8 |
                                 static_cast<uint32_t>(b[pos + 2]) << 16 | static_cast<uint32_t>(b[pos + 3]) << 24);
        pos += 4;
        Bytes data;
        // A zero or negative length takes no bytes and stores an empty entry.
        if (length > 0) {
            // A data field cut short by the end of the blob keeps the bytes that are there.
            size_t n = std::min(static_cast<size_t>(length), size - pos);
            data.assign(b.begin() + static_cast<ptrdiff_t>(pos), b.begin() + static_cast<ptrdiff_t>(pos + n));
            pos += n;
        }
        if (!LuaBytesTable.emplace(name, std::move(data)).second)
            throw LuaBytesError(fmt::format("DecodeLuaBytes: duplicate entry '{0}' at offset {1}", name, entry));
    }
}

void LuaComponent::HotReLoad(const std::string& releativePath) {
    // Erased before the call, so that a load made by luahotload through GetScripts reads the
    // script anew instead of the old bytes.
    m_Scripts.erase(releativePath);
    CallGlobal("luahotload", releativePath);
}

LuaValues LuaComponent::DoString(const std::string& stringCode, const std::string& file) {
    if (!m_Lua || m_Lua->IsDisposed()) return {};
    try {
        return m_Lua->DoString(stringCode, file);
    } catch (const LuaError& e) {
        return LuaValues{{m_Lua->MakeRef(std::string(e.what()))}};
    }
}

void LuaComponent::Subscribe(int EventID, const ScriptEventHandler& handler) {
    auto& list = eventPool[EventID];
    // A handler that is already listed is not added again, so it runs once per event and keeps its
    // first place in the order.
    if (std::find(list.begin(), list.end(), handler) == list.end()) list.push_back(handler);
}

void LuaComponent::UnSubscribe(int EventID, const ScriptEventHandler& handler) {
    auto it = eventPool.find(EventID);
    if (it == eventPool.end()) return;
    auto& list = it->second;
    if (auto h = std::find(list.begin(), list.end(), handler); h != list.end()) list.erase(h);
    // No empty lists stay in the pool; the reference list is invalid after this.
    if (list.empty()) eventPool.erase(it);
}

void LuaComponent::Fire(int EventId, const std::any& UserData) {
    auto it = eventPool.find(EventId);
    if (it == eventPool.end()) return;
    // A copy: handlers may subscribe or unsubscribe while they run.
    std::vector<ScriptEventHandler> handlers = it->second;
    // A handler removed during this event is still called, one added waits for the next. An
    // exception stops the remaining handlers.
    for (auto& h : handlers) h(UserData);
}

void LuaComponent::Update() {
    m_LastOperationElapse += Engine::Time::unscaledDeltaTime;
    if (m_UnloadUnusedAssetsInterval >= 0 && m_LastOperationElapse >= m_UnloadUnusedAssetsInterval) {
        if (m_Lua && !m_Lua->IsDisposed()) m_Lua->Tick();
        // Reset to zero rather than reduced by the interval, so the overshoot is dropped: at 60, a
        // step that brings 59.9 to 60.1 ticks once and counting restarts at 0.
        m_LastOperationElapse = 0;
    }
}

void LuaComponent::OnApplicationFocus(bool hasFocus) { CallGlobal("OnApplicationFocus", hasFocus); }

void LuaComponent::OnApplicationPause(bool paused) { CallGlobal("OnApplicationPause", paused); }

void LuaComponent::OnApplicationQuit() { CallGlobal("OnApplicationQuit"); }

void LuaComponent::OnDestroy() {
    m_Scripts.clear();
    // Handlers can wrap Lua functions, so they are released while the environment still exists.
    eventPool.clear();
    if (m_Lua) m_Lua->Dispose();
    m_Lua.reset();
    FrameworkComponent::OnDestroy();
}

}  // namespace Vesk
