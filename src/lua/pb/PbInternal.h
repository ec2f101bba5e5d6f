#pragma once
// State shared by the pb module's functions (one per lua_State, kept in the registry).

#include <cstdio>
#include <lua.hpp>

#include "lua/pb/LuaStackGuard.h"
#include "lua/pb/PbSchema.h"
#include "lua/pb/PbWire.h"

namespace Vesk::Pb {

using LuaDetail::KeepResults;
using LuaDetail::StackGuard;

// Deepest message nesting encoded or decoded (a guard against stack exhaustion).
inline constexpr int kMaxDepth = 100;

enum class Int64Mode : uint8_t { Number, String, HexString };
enum class DefaultsMode : uint8_t { Auto, Use, None };

struct Options {
    Int64Mode int64 = Int64Mode::Number;
    DefaultsMode defaults = DefaultsMode::Auto;
    bool enumAsValue = false;
    bool defaultMetatable = false;
    bool hooks = false;
    bool encodeDefaults = false;
    bool defaultArray = false;
    bool defaultMessage = false;
    bool encodeHooks = false;
};

// Full userdata; its user values: 1 current SetBox (or nil), 2 decode hooks by type name, 3
// computed defaults tables by type name, 4 default metatables by type name, 5 defaults tables set
// by scripts (kept when options change), 6 encode hooks by type name, 7 the pb.State handle
// standing for what the slots 1-6 and `opt` hold (nil until pb.state asks for one).
struct State {
    Options opt;
    Buf buf;                // encoder output, reused between calls
    Buf scratch;            // map entries being sorted
    bool encoding = false;  // buf in use: a nested encode (from a finalizer) takes its own buffer
};

// Full userdata owning one SchemaSet; user value 1 is the table of interned strings, user value 2
// the encoder's field readers (compiled on first use), user value 3 the type names cached below.
struct SetBox {
    SchemaSet* set;
    // Type names recently looked up, by the address of their Lua string. Each cached string is
    // kept in user value 3, so its address cannot be reused by another string.
    static constexpr size_t kTypeCache = 16;
    struct {
        const void* name;
        const MessageType* type;
    } types[kTypeCache];
};

inline constexpr int kSetSlot = 1, kHooksSlot = 2, kDefaultsSlot = 3, kMetaSlot = 4, kUserDefaultsSlot = 5,
                     kEncHooksSlot = 6, kHandleSlot = 7;
inline constexpr int kContentSlots = 6;  // the slots a pb.State carries

// Pushes the current SetBox and its string table; returns the set or null (pushing two nils).
const SchemaSet* PushSet(lua_State* L, State* st);
// The type named by argument `arg`, raising "type not found" if absent.
const MessageType* CheckType(lua_State* L, const SchemaSet* set, int arg);
// The same through the type cache of the SetBox at boxIdx (as pushed by PushSet).
const MessageType* CheckTypeCached(lua_State* L, const SchemaSet* set, int arg, int boxIdx);

// pb.encode(type, table [, buffer]) and pb.decode(type [, bytes [, table]]): the stack holds
// exactly the three arguments, and the result is left right above them.
int Encode(lua_State* L, State* st);
int Decode(lua_State* L, State* st);
// Pushes the defaults table of `t` (cached). `names` is the absolute index of the string table.
void PushDefaults(lua_State* L, State* st, const MessageType& t, int names);
// Pushes a field's default as a Lua value (nil when it has none and `declaredOnly`).
void PushDefault(lua_State* L, const Options& opt, const Field& f, int names);

// Bytes of a string, pb.buffer or pb.slice argument.
const char* CheckBytes(lua_State* L, int arg, size_t* len);
// The pb.buffer at `arg`, or null when it is something else.
Buf* TestBuffer(lua_State* L, int arg);
// Pushes the bytes the hex text at `arg` spells (raising on a bad digit); `who` names the caller.
void PushFromHex(lua_State* L, int arg, const char* who);
// The same cut to the range of the two arguments after it, read as string.sub reads them.
const char* CheckBytesRange(lua_State* L, int arg, size_t* len);
// Pushes the rest of `f` as a string; on a read error pushes nothing and returns false.
bool PushFileBytes(lua_State* L, FILE* f);
// Shared pack/unpack engine of pb.pack, buffer:pack, pb.unpack and slice:unpack.
void PackInto(lua_State* L, Buf& out, int fmtArg, int firstArg);
int UnpackFrom(lua_State* L, const char* data, size_t len, size_t& pos, int fmtArg, int firstArg);
int PushHex(lua_State* L, const char* s, size_t n);

}  // namespace Vesk::Pb
