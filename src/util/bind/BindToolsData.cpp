// Vesk.Tools: hashing, files, network and device.
#include <sstream>

#include "util/bind/BindTools.h"
#include "util/bind/BindToolsStack.h"

namespace Vesk {
namespace {

// The addresses of a host entry given as { HostName = "...", AddressList = { "10.0.0.1", ... } }.
Tools::IpHostEntry ReadHostEntry(LuaArg entry) {
    lua_State* L = entry.L;
    if (entry.type() != LUA_TTABLE) LuaDetail::ThrowExpected(L, entry.index, "table");
    Tools::IpHostEntry out;
    // Records the stack height before anything is pushed. The AddressList table is still on the
    // stack at the return, and a throw inside the loop leaves an element there as well.
    LuaDetail::TopRestore restore{L, lua_gettop(L)};
    lua_pushliteral(L, "AddressList");
    // AddressList is the one field looked up, by raw access, so a value supplied through an
    // __index metamethod does not count. The key is already on the stack here, so entry.index has
    // to be an absolute index.
    if (lua_rawget(L, entry.index) != LUA_TTABLE) throw LuaTypeError("the host entry has no AddressList table");
    const auto n = static_cast<lua_Integer>(lua_rawlen(L, -1));
    for (lua_Integer k = 1; k <= n; ++k) {
        lua_rawgeti(L, -1, k);
        size_t len = 0;
        // The type is tested first because lua_tolstring would also accept a number and turn it
        // into text. A number in the list is thus refused, not parsed.
        const char* s = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &len) : nullptr;
        boost::system::error_code ec;
        Tools::IpAddress a = s ? boost::asio::ip::make_address(std::string_view(s, len), ec) : Tools::IpAddress();
        if (!s || ec) throw LuaTypeError("AddressList[" + std::to_string(k) + "] is not an IP address");
        out.AddressList.push_back(a);
        // Brings the list back to the top, where the lua_rawgeti of the next round expects it at
        // -1.
        lua_pop(L, 1);
    }
    return out;
}

}  // namespace

void BindToolsHash(LuaEnv& env) {
    using Text = std::u16string;
    LuaStatics(env, kTools)
        .StaticFunction("MD5_Stream",
                        [](std::string_view bytes) {
                            // The string is built from the view with its length, so zero bytes
                            // inside the Lua string are kept. The stream lives just for this call.
                            std::istringstream stream{std::string(bytes)};
                            return Tools::MD5_Stream(stream);
                        })
        .StaticFunction("MD5_File", [](const Text& filePath) { return Tools::MD5_File(filePath); })
        .StaticFunction("MD5_bytes", [](const Text& str) { return Tools::MD5_bytes(str); })
        .StaticFunction("MD5_16bit", [](const Text& str) { return Tools::MD5_16bit(str); });
}

void BindToolsFiles(LuaEnv& env) {
    using Text = std::u16string;
    LuaStatics(env, kTools)
        .StaticFunction("HasWriteAccessToFolder",
                        [](const Text& folderPath) { return Tools::HasWriteAccessToFolder(folderPath); })
        .StaticFunction("WalkDirectory", [](const Text& dirpath, const Text& suffix,
                                            const std::function<bool(const std::u16string&)>& callback) {
            return Tools::WalkDirectory(dirpath, suffix, callback);
        });
}

void BindToolsNet(LuaEnv& env) {
    // The lookups of this environment end with it: closing the state drops this function and
    // with it the group, which cancels whatever is still pending.
    auto lookups = IpLookupGroup::Create();
    using Answer = std::function<void(std::optional<std::string>)>;
    LuaStatics(env, kTools)
        .StaticFunction("IsWifi", &Tools::IsWifi)
        .StaticFunction("GetIpAddress",
                        [lookups](const std::u16string& host, const Answer& callback) {
                            Tools::IpCallback answer;
                            // Without this test the wrapper would call an empty std::function and
                            // throw once an answer arrived. With no callback, an empty answer is
                            // passed on and the lookup is still requested.
                            if (callback)
                                answer = [callback](std::optional<Tools::IpAddress> a) {
                                    // An address reaches the script as text, and a missing one as
                                    // an empty optional.
                                    callback(a ? std::optional(a->to_string()) : std::nullopt);
                                };
                            // The captured shared handle keeps the group alive for as long as the
                            // bound function exists.
                            Tools::GetIpAddress(*lookups, host, std::move(answer));
                        })
        .StaticFunction("GetIpAddressFromIpHostEntry",
                        [](LuaArg entry) -> std::optional<std::string> {
                            // ReadHostEntry validates the whole list first, so one malformed
                            // address raises an error even if an earlier one would have served.
                            auto a = Tools::GetIpAddressFromIpHostEntry(ReadHostEntry(entry));
                            return a ? std::optional(a->to_string()) : std::nullopt;
                        })
        .StaticFunction("HandheldVibrate", &Tools::HandheldVibrate);
}

}  // namespace Vesk
