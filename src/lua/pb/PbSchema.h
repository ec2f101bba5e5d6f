#pragma once
// Compact per-type schema built once from descriptors; the codec runs on this alone.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Vesk::Pb {

// Numbering follows descriptor.proto's FieldDescriptorProto.Type.
enum class Kind : uint8_t {
    Double = 1,
    Float,
    Int64,
    Uint64,
    Int32,
    Fixed64,
    Fixed32,
    Bool,
    String,
    Group,
    Message,
    Bytes,
    Uint32,
    Enum,
    Sfixed32,
    Sfixed64,
    Sint32,
    Sint64,
};

const char* KindName(Kind k);
inline uint32_t WireTypeOf(Kind k) {
    // varint 0, fixed64 1, bytes 2, group 3, fixed32 5, indexed by Kind
    static constexpr uint8_t kWire[] = {0, 1, 5, 0, 0, 0, 1, 5, 0, 2, 3, 2, 2, 0, 0, 5, 1, 0, 0};
    return kWire[static_cast<uint8_t>(k)];
}
bool IsPackable(Kind k);

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using NameMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

struct EnumValue {
    std::string name;
    int32_t number;
    int nameRef;
};

struct EnumType {
    std::string fullName;  // without the leading dot
    int nameRef = 0;       // ".pkg.Name"
    std::vector<EnumValue> values;
    NameMap<int32_t> byName;
    std::unordered_map<int32_t, int> byNumber;  // first value declared with that number
    // Value names by the address of their interned Lua string (open addressing, a power of two
    // long, sized by Build and filled once the strings exist). Short Lua strings are unique per
    // content, so a script's literal name is found without hashing its text.
    struct PtrSlot {
        const void* name = nullptr;
        int32_t number = 0;
    };
    std::vector<PtrSlot> byPointer;
    static size_t PtrHash(const void* p) { return static_cast<size_t>(reinterpret_cast<uintptr_t>(p) >> 4); }
    const int32_t* FindByPointer(const void* p) const {
        if (byPointer.empty()) return nullptr;
        const size_t mask = byPointer.size() - 1;
        for (size_t i = PtrHash(p) & mask;; i = (i + 1) & mask) {
            if (byPointer[i].name == p) return &byPointer[i].number;
            if (!byPointer[i].name) return nullptr;
        }
    }
    const EnumValue* Find(int32_t n) const {
        auto it = byNumber.find(n);
        return it == byNumber.end() ? nullptr : &values[static_cast<size_t>(it->second)];
    }
};

struct MessageType;

// What the encoder's fast loop does with a field; everything not listed takes the general path.
enum class EncOp : uint8_t {
    General,
    Int32,  // sign-extended varint; Int32..Sint64 take the integer branch
    Uint32,
    Int64,  // int64 and uint64
    Sint32,
    Sint64,
    Enum,  // numbers as Int32, strings by name
    Bool,
    Float,
    Double,
    String,  // string and bytes
    Message,
    End,  // after a message's last field
};

struct Field {
    std::string name;
    int nameRef = 0;
    uint32_t number = 0;
    Kind kind = Kind::Int32;
    bool repeated = false;
    bool packed = false;
    bool map = false;
    bool required = false;
    bool presence = false;   // a set zero value is still written
    bool defaulted = false;  // filled in by the default-values options
    int oneof = -1;          // index into MessageType::oneofs, real oneofs only
    const MessageType* owner = nullptr;
    const MessageType* message = nullptr;  // message, group or map entry type
    const EnumType* enumType = nullptr;
    uint8_t tag[5] = {};
    uint8_t tagLen = 0;
    uint8_t packedTag[5] = {};
    uint8_t packedTagLen = 0;
    // Default value: integers and bools in defInt, floats in defFloat, strings/bytes and enum
    // names as an interned string (defRef).
    int64_t defInt = 0;
    double defFloat = 0;
    std::string defString;
    int defRef = 0;
    bool hasDeclaredDefault = false;
};

// A field as the encoder's fast loop sees it: everything it needs within 16 bytes. The tag comes
// first: the loop stores the first 8 bytes whole and moves on by tagLen.
struct EncSlot {
    uint8_t tag[5] = {};
    uint8_t tagLen = 0;
    EncOp op = EncOp::General;
    bool implicit = false;  // no presence: a zero value is not written (unless encoding defaults)
    const Field* field = nullptr;
};

// A field as the decoder's dispatch sees it, in 8 bytes: one load per tag instead of a walk
// through the Field.
struct DecSlot {
    enum : uint8_t {
        kRepeated = 1 << 3,  // the low 3 bits are the wire type
        kMap = 1 << 4,
        kPackable = 1 << 5,  // repeated scalar that may come packed
        kOneof = 1 << 6,
        kMessage = 1 << 7,  // message or group, not a map
    };
    int32_t nameRef = 0;
    uint16_t index = 0;  // field index + 1 (in the direct table only); 0: no such field
    Kind kind = Kind::Int32;
    uint8_t flags = 0;
    uint32_t wire() const { return flags & 7u; }
};

struct MessageType {
    std::string fullName;         // without the leading dot
    std::string name;             // last component
    int nameRef = 0;              // ".pkg.Name"
    int index = 0;                // position in SchemaSet::messages
    uint64_t defaultedMask = 0;   // bit i: fields[i] (i < 64) takes a default when absent
    bool plainFieldNames = true;  // every field name is [A-Za-z0-9_]+: safe to put into Lua source
    bool mapEntry = false;
    bool proto3 = false;
    bool placeholder = false;     // referred to by a loaded file, defined by none loaded yet
    std::vector<Field> fields;    // sorted by number
    std::vector<EncSlot> slots;   // one per field, same order, then one End
    std::vector<DecSlot> direct;  // by number, for small numbers
    NameMap<int> byName;
    std::vector<std::string> oneofs;
    std::vector<int> oneofRefs;
    const Field* Find(uint32_t number) const {
        if (number < direct.size()) {
            int i = direct[number].index;
            return i ? &fields[static_cast<size_t>(i - 1)] : nullptr;
        }
        return direct.empty() ? FindSlow(number) : nullptr;
    }
    static DecSlot SlotOf(const MessageType& t, const Field& f);
    const Field* FindSlow(uint32_t number) const;
};

// An immutable set of loaded files. Owned by a Lua userdata so running codec calls keep it alive.
class SchemaSet {
public:
    // Builds a set from the files of `previous` (may be null) plus those in `fileSet` (a serialized
    // FileDescriptorSet; a file with a name already loaded replaces it). Null plus `error` on failure.
    static std::unique_ptr<SchemaSet> Build(const SchemaSet* previous, std::string_view fileSet, std::string& error);

    const MessageType* FindMessage(std::string_view name) const;
    const EnumType* FindEnum(std::string_view name) const;
    void Remove(std::string_view name);

    std::vector<std::unique_ptr<MessageType>> messages;  // declaration order
    std::vector<std::unique_ptr<EnumType>> enums;
    std::vector<std::string> strings;  // interned into Lua at index i+1 (refs are 1-based)

private:
    class Builder;
    int Intern(const std::string& s);
    std::vector<std::pair<std::string, std::string>> m_Files;  // name, serialized FileDescriptorProto
    NameMap<MessageType*> m_Messages;
    NameMap<EnumType*> m_Enums;
    NameMap<int> m_Strings;
};

}  // namespace Vesk::Pb
