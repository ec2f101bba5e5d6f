/*
 * Turns serialized protobuf FileDescriptorSets into the message, enum and field tables that
 * encoding and decoding work from. SchemaSet::Build leaves the previous set alone: it copies that
 * set's files, merges the new ones by name and derives a whole new set from the result. The
 * Builder's steps must run in order, because fields point at types and extensions have to be
 * gathered before the messages they extend are filled. Strings are interned per set, so a
 * reference from one set means nothing in another. The descriptor pool goes away with the Builder,
 * so whatever the set keeps is copied out of it.
 */
#include "lua/pb/PbSchema.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <iterator>
#include <map>

#include "lua/pb/PbWire.h"

namespace Vesk::Pb {

namespace {

// Picks a direct encoding step for singular fields. Kinds with the same wire form share one: int64
// and uint64 are both plain 64-bit varints, and kinds 9 and 12, string and bytes, both give
// String.
EncOp EncOpOf(const Field& f) {
    if (f.repeated || f.map) return EncOp::General;
    // By Kind (the descriptor's type numbers); groups and fixed-width integers take the general path.
    static constexpr EncOp kOps[] = {EncOp::General, EncOp::Double,  EncOp::Float,   EncOp::Int64,  EncOp::Int64,
                                     EncOp::Int32,   EncOp::General, EncOp::General, EncOp::Bool,   EncOp::String,
                                     EncOp::General, EncOp::Message, EncOp::String,  EncOp::Uint32, EncOp::Enum,
                                     EncOp::General, EncOp::General, EncOp::Sint32,  EncOp::Sint64};
    auto i = static_cast<size_t>(f.kind);
    return i < std::size(kOps) ? kOps[i] : EncOp::General;
}

// A name the encoder's generated field readers can spell as t["name"] without escaping.
bool IsPlainName(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
    });
}

}  // namespace

namespace gp = google::protobuf;

// The table is indexed by the descriptor's type number, so its order must match Kind; a number
// beyond it gives "?".
const char* KindName(Kind k) {
    static const char* const names[] = {"",        "double",   "float",    "int64",  "uint64",  "int32", "fixed64",
                                        "fixed32", "bool",     "string",   "group",  "message", "bytes", "uint32",
                                        "enum",    "sfixed32", "sfixed64", "sint32", "sint64"};
    auto i = static_cast<size_t>(k);
    return i < sizeof(names) / sizeof(names[0]) ? names[i] : "?";
}

// Protobuf packs only scalar values; length-delimited kinds and groups have no packed form.
bool IsPackable(Kind k) { return k != Kind::String && k != Kind::Bytes && k != Kind::Message && k != Kind::Group; }

// A binary search that relies on fields being sorted by number, as AddFields leaves them. With
// fields 1, 5 and 9, looking for 6 lands on 9, whose number differs, so the result is null.
const Field* MessageType::FindSlow(uint32_t number) const {
    if (fields.empty() || number > fields.back().number) return nullptr;
    auto it =
        std::lower_bound(fields.begin(), fields.end(), number, [](const Field& f, uint32_t n) { return f.number < n; });
    return it != fields.end() && it->number == number ? &*it : nullptr;
}

DecSlot MessageType::SlotOf(const MessageType& t, const Field& f) {
    DecSlot d;
    d.nameRef = f.nameRef;
    // The 1-based position in t.fields, so f must be an element of that very vector. The third
    // field gets 3.
    d.index = static_cast<uint16_t>(&f - t.fields.data() + 1);
    d.kind = f.kind;
    d.flags = static_cast<uint8_t>(WireTypeOf(f.kind));
    if (f.repeated) d.flags |= DecSlot::kRepeated;
    if (f.map) d.flags |= DecSlot::kMap;
    // Follows the kind and not f.packed, because a protobuf reader has to accept both the packed
    // and the unpacked form.
    if (f.repeated && !f.map && IsPackable(f.kind)) d.flags |= DecSlot::kPackable;
    if (f.oneof >= 0) d.flags |= DecSlot::kOneof;
    // A map field refers to its entry message but gets only kMap, so the two flags do not occur
    // together.
    if (f.message && !f.map) d.flags |= DecSlot::kMessage;
    return d;
}

// One leading dot is optional: ".a.B" and "a.B" find the same type, since the keys are stored
// without it.
const MessageType* SchemaSet::FindMessage(std::string_view name) const {
    if (!name.empty() && name[0] == '.') name.remove_prefix(1);
    auto it = m_Messages.find(name);
    return it == m_Messages.end() ? nullptr : it->second;
}

const EnumType* SchemaSet::FindEnum(std::string_view name) const {
    if (!name.empty() && name[0] == '.') name.remove_prefix(1);
    auto it = m_Enums.find(name);
    return it == m_Enums.end() ? nullptr : it->second;
}

// Only the lookup entries go. The type object stays in the set, so fields that point at it remain
// valid, and the files stay too, so a later Build on top of this set brings the name back.
void SchemaSet::Remove(std::string_view name) {
    if (!name.empty() && name[0] == '.') name.remove_prefix(1);
    if (auto it = m_Messages.find(name); it != m_Messages.end()) m_Messages.erase(it);
    if (auto it = m_Enums.find(name); it != m_Enums.end()) m_Enums.erase(it);
}

int SchemaSet::Intern(const std::string& s) {
    auto it = m_Strings.find(s);
    if (it != m_Strings.end()) return it->second;
    strings.push_back(s);
    // Taken after the push, so references are 1-based: the first string gets 1, and 0 is never
    // handed out.
    int ref = static_cast<int>(strings.size());
    m_Strings.emplace(s, ref);
    return ref;
}

namespace {

class FirstError : public gp::DescriptorPool::ErrorCollector {
public:
    void AddError(const std::string& file, const std::string& element, const gp::Message*, ErrorLocation,
                  const std::string& message) override {
        // Only the first report is kept, in the form "file: element: message"; later ones are
        // dropped.
        if (text.empty()) text = file + ": " + (element.empty() ? "" : element + ": ") + message;
    }
    std::string text;
};

// Encodes a field's tag once, so that it can be copied as is later. Field 1 with wire type 2 gives
// 0x0A; field 16 with wire type 0 gives 128, the two bytes 80 01. The largest protobuf field
// number needs five bytes, so `out` must have room for five.
void SetTag(uint8_t* out, uint8_t& len, uint32_t number, uint32_t wire) {
    char buf[10];
    char* e = PutVarint(buf, (static_cast<uint64_t>(number) << 3) | wire);
    len = static_cast<uint8_t>(e - buf);
    std::memcpy(out, buf, len);
}

}  // namespace

// Builds a set phase by phase: its files, a descriptor pool over them, the types, then each
// message's fields and lookup tables.
class SchemaSet::Builder {
public:
    explicit Builder(SchemaSet& set) : m_Set(set) {}

    // Merges the files of the new FileDescriptorSet into those the set already holds.
    bool MergeFiles(const gp::FileDescriptorSet& fds, std::string& error) {
        for (const auto& f : fds.file()) {
            // The name is the key under which files are merged and imports resolved. Files merged
            // before the failure do no harm, because Build discards the new set.
            if (f.name().empty()) {
                error = "file descriptor without a name";
                return false;
            }
            PutFile(f);
        }
        return true;
    }

    // Parses back every file, pulling well-known imports the set left out from the library's pool.
    // Other imports may be missing: their types become empty placeholders until a later load
    // brings them, since every load rebuilds the set from all of its files.
    bool LoadFiles(std::string& error) {
        std::vector<gp::FileDescriptorProto> protos(m_Set.m_Files.size());
        std::map<std::string, size_t> byName;
        for (size_t i = 0; i < m_Set.m_Files.size(); ++i) {
            protos[i].ParseFromString(m_Set.m_Files[i].second);
            byName[m_Set.m_Files[i].first] = i;
        }
        // The size is read anew on each turn, so files pulled in below have their own imports
        // looked up as well.
        for (size_t i = 0; i < protos.size(); ++i) {
            for (const auto& dep : protos[i].dependency()) {
                if (byName.count(dep)) continue;
                // rfind with position 0 is a prefix test. Only names under google/protobuf/ are
                // looked up in the pool of descriptors compiled into the program.
                const gp::FileDescriptor* wk = dep.rfind("google/protobuf/", 0) == 0
                                                   ? gp::DescriptorPool::generated_pool()->FindFileByName(dep)
                                                   : nullptr;
                if (!wk) continue;
                gp::FileDescriptorProto p;
                wk->CopyTo(&p);
                byName[dep] = protos.size();
                protos.push_back(std::move(p));
            }
        }
        for (const auto& p : protos) m_Db.Add(p);
        m_Pool = std::make_unique<gp::DescriptorPool>(&m_Db, &m_Errors);
        // Has to be set before the first lookup, or a file with a missing import would fail to
        // build.
        m_Pool->AllowUnknownDependencies();
        for (const auto& p : protos) {
            const gp::FileDescriptor* fd = m_Pool->FindFileByName(p.name());
            if (!fd) {
                // The collector's text is preferred because it names the cause; the generic
                // message covers a failure that reported nothing.
                error = m_Errors.text.empty() ? "cannot build " + p.name() : m_Errors.text;
                return false;
            }
            m_FileDescs.push_back(fd);
        }
        return true;
    }

    // Every message and enum, nested ones after their parent, so fields can point at them.
    void AddTypes() {
        for (const auto* fd : m_FileDescs) {
            for (int i = 0; i < fd->enum_type_count(); ++i) AddEnum(fd->enum_type(i));
            for (int i = 0; i < fd->message_type_count(); ++i) AddMessage(fd->message_type(i));
            for (int i = 0; i < fd->extension_count(); ++i) AddExtension(fd->extension(i));
        }
    }

    void AddFields() {
        for (const gp::Descriptor* d : m_Descs) {
            // MessageOf may append to m_Set.messages during this loop. The reference stays good
            // because that vector holds unique_ptrs, so the messages themselves do not move.
            MessageType& m = *m_MsgOf[d];
            // Counts only oneofs written in the schema, not those protobuf makes up for proto3
            // `optional` fields. The made-up ones come last, so the index FieldOf stores matches
            // this list.
            for (int i = 0; i < d->real_oneof_decl_count(); ++i) {
                m.oneofs.push_back(d->oneof_decl(i)->name());
                m.oneofRefs.push_back(m_Set.Intern(d->oneof_decl(i)->name()));
            }
            for (int i = 0; i < d->field_count(); ++i) m.fields.push_back(FieldOf(m, d->field(i)));
            // Extensions are fields of the message they extend, under their own short name.
            if (auto it = m_ExtensionsOf.find(d); it != m_ExtensionsOf.end())
                for (const gp::FieldDescriptor* x : it->second) m.fields.push_back(FieldOf(m, x));
            // Must come after the extensions are added and before IndexFields, which records field
            // addresses and positions that a later sort would invalidate.
            std::sort(m.fields.begin(), m.fields.end(),
                      [](const Field& a, const Field& b) { return a.number < b.number; });
            IndexFields(m);
        }
    }

private:
    void PutFile(const gp::FileDescriptorProto& f) {
        std::string bytes = f.SerializeAsString();
        for (auto& [name, data] : m_Set.m_Files)
            if (name == f.name()) {
                // A file with the same name is replaced in its place, so the newest version wins
                // and the order of files is kept.
                data = std::move(bytes);
                return;
            }
        m_Set.m_Files.emplace_back(f.name(), std::move(bytes));
    }

    void AddEnum(const gp::EnumDescriptor* ed) {
        auto e = std::make_unique<EnumType>();
        e->fullName = ed->full_name();
        e->nameRef = m_Set.Intern("." + e->fullName);
        for (int i = 0; i < ed->value_count(); ++i) {
            const auto* v = ed->value(i);
            e->values.push_back({v->name(), v->number(), m_Set.Intern(v->name())});
            e->byName.emplace(v->name(), v->number());
            // Maps the number to the value's position in e->values, not to its name.
            e->byNumber.emplace(v->number(), i);
        }
        // A power of two with at least twice as many slots as values: 5 values give 16, and an
        // enum without values still gets 2.
        size_t slots = 2;
        while (slots < 2 * e->values.size()) slots *= 2;
        e->byPointer.resize(slots);
        m_EnumOf[ed] = e.get();
        m_Set.m_Enums[e->fullName] = e.get();
        m_Set.enums.push_back(std::move(e));
    }

    void AddMessage(const gp::Descriptor* d) {
        auto m = std::make_unique<MessageType>();
        m->fullName = d->full_name();
        m->name = d->name();
        m->nameRef = m_Set.Intern("." + m->fullName);
        m->mapEntry = d->options().map_entry();
        m->proto3 = d->file()->syntax() == gp::FileDescriptor::SYNTAX_PROTO3;
        // The position in m_Set.messages, so it has to be read before the push below.
        m->index = static_cast<int>(m_Set.messages.size());
        // The raw pointers stored here outlive the std::move below, since moving a unique_ptr does
        // not move the object it owns.
        m_MsgOf[d] = m.get();
        m_Set.m_Messages[m->fullName] = m.get();
        m_Set.messages.push_back(std::move(m));
        m_Descs.push_back(d);
        for (int i = 0; i < d->enum_type_count(); ++i) AddEnum(d->enum_type(i));
        for (int i = 0; i < d->nested_type_count(); ++i) AddMessage(d->nested_type(i));
        for (int i = 0; i < d->extension_count(); ++i) AddExtension(d->extension(i));
    }

    // Extensions of a message no loaded file defines wait for a load that brings it.
    void AddExtension(const gp::FieldDescriptor* x) {
        if (!x->containing_type()->is_placeholder()) m_ExtensionsOf[x->containing_type()].push_back(x);
    }

    // The type a field refers to; one from a file not loaded yet is an empty placeholder, not
    // found by name: decoding skips what it holds, encoding refuses anything but an empty table.
    MessageType* MessageOf(const gp::Descriptor* d) {
        if (auto it = m_MsgOf.find(d); it != m_MsgOf.end()) return it->second;
        auto m = std::make_unique<MessageType>();
        m->fullName = d->full_name();
        m->name = d->name();
        m->nameRef = m_Set.Intern("." + m->fullName);
        m->index = static_cast<int>(m_Set.messages.size());
        m->placeholder = true;
        // Remembered by descriptor, so other fields of the same missing type share one
        // placeholder.
        m_MsgOf[d] = m.get();
        m_Set.messages.push_back(std::move(m));
        return m_MsgOf[d];
    }

    EnumType* EnumOf(const gp::EnumDescriptor* ed) {
        if (auto it = m_EnumOf.find(ed); it != m_EnumOf.end()) return it->second;
        auto e = std::make_unique<EnumType>();
        e->fullName = ed->full_name();
        e->nameRef = m_Set.Intern("." + e->fullName);
        // The smallest size AddEnum uses, so a placeholder enum's table is not empty either.
        e->byPointer.resize(2);
        m_EnumOf[ed] = e.get();
        m_Set.enums.push_back(std::move(e));
        return m_EnumOf[ed];
    }

    Field FieldOf(MessageType& m, const gp::FieldDescriptor* fd) {
        Field f;
        f.name = fd->name();
        f.nameRef = m_Set.Intern(f.name);
        f.number = static_cast<uint32_t>(fd->number());
        // A plain cast, so Kind's values have to equal protobuf's FieldDescriptor type numbers.
        f.kind = static_cast<Kind>(fd->type());
        f.repeated = fd->is_repeated();
        f.packed = fd->is_packed();
        f.map = fd->is_map();
        f.required = fd->is_required();
        f.presence = fd->has_presence();
        f.owner = &m;
        // A proto3 `optional` field sits in a made-up oneof, which this call ignores, so it counts
        // as being in none.
        if (const auto* o = fd->real_containing_oneof()) f.oneof = o->index();
        if (fd->message_type()) f.message = MessageOf(fd->message_type());
        if (fd->enum_type()) f.enumType = EnumOf(fd->enum_type());
        // True for singular fields that are not messages and stand outside a oneof, except proto3
        // `optional` ones. So `int32 a` in proto3 and `optional int32 a` in proto2 qualify, while
        // `optional int32 a` in proto3 does not.
        f.defaulted = !f.repeated && !f.message && f.oneof < 0 && !(m.proto3 && f.presence);
        SetTag(f.tag, f.tagLen, f.number, WireTypeOf(f.kind));
        // The same number with the length-delimited wire type, for the packed form. A repeated
        // int32 field 4 has 0x20 as its element tag and 0x22 as its packed tag.
        SetTag(f.packedTag, f.packedTagLen, f.number, kBytes);
        f.hasDeclaredDefault = fd->has_default_value();
        SetDefault(f, fd);
        return f;
    }

    // Chooses by C++ type because each default_value accessor may be called only on a field of its
    // own type. Message fields have no default and fall through.
    void SetDefault(Field& f, const gp::FieldDescriptor* fd) {
        switch (fd->cpp_type()) {
            case gp::FieldDescriptor::CPPTYPE_INT32: f.defInt = fd->default_value_int32(); break;
            case gp::FieldDescriptor::CPPTYPE_INT64: f.defInt = fd->default_value_int64(); break;
            case gp::FieldDescriptor::CPPTYPE_UINT32: f.defInt = fd->default_value_uint32(); break;
            case gp::FieldDescriptor::CPPTYPE_UINT64:
                // Keeps the bits, so a default of 2^64 - 1 is stored as -1 and has to be cast back
                // when read as unsigned.
                f.defInt = static_cast<int64_t>(fd->default_value_uint64());
                break;
            case gp::FieldDescriptor::CPPTYPE_BOOL: f.defInt = fd->default_value_bool(); break;
            case gp::FieldDescriptor::CPPTYPE_FLOAT: f.defFloat = fd->default_value_float(); break;
            case gp::FieldDescriptor::CPPTYPE_DOUBLE: f.defFloat = fd->default_value_double(); break;
            case gp::FieldDescriptor::CPPTYPE_STRING:
                f.defString = fd->default_value_string();
                f.defRef = m_Set.Intern(f.defString);
                break;
            case gp::FieldDescriptor::CPPTYPE_ENUM:
                // With an enum from a file that is not loaded, defInt and defRef keep their
                // initial values.
                if (const auto* ev = fd->enum_type()->is_placeholder() ? nullptr : fd->default_value_enum()) {
                    f.defInt = ev->number();
                    f.defRef = m_Set.Intern(ev->name());
                }
                break;
            default: break;
        }
    }

    // The encoder's slots, the name index and the decoder's direct table of a message whose
    // fields are in number order.
    static void IndexFields(MessageType& m) {
        // One slot more than there are fields; the last holds EncOp::End, so a walk over the slots
        // can stop without a count.
        m.slots.assign(m.fields.size() + 1, EncSlot{});
        m.slots.back().op = EncOp::End;
        for (size_t i = 0; i < m.fields.size(); ++i) {
            EncSlot& slot = m.slots[i];
            slot.op = EncOpOf(m.fields[i]);
            slot.tagLen = m.fields[i].tagLen;
            slot.implicit = !m.fields[i].presence;
            // Copies all five bytes whatever the tag's length; tagLen says how many count.
            std::memcpy(slot.tag, m.fields[i].tag, 5);
            // Points into m.fields, which must not grow or be reordered from here on.
            slot.field = &m.fields[i];
            m.plainFieldNames = m.plainFieldNames && IsPlainName(m.fields[i].name);
            // Bit i stands for the field at position i, not for its number: defaulted fields at
            // positions 0 and 2 give 5. Fields from position 64 on have no bit, and shifting by
            // that much would be undefined.
            if (i < 64 && m.fields[i].defaulted) m.defaultedMask |= uint64_t{1} << i;
        }
        for (size_t i = 0; i < m.fields.size(); ++i) m.byName.emplace(m.fields[i].name, static_cast<int>(i));
        // The table is indexed by field number, so the bound keeps a sparse message from taking a
        // huge one. A highest number of 7 gives 8 entries, with unused numbers left as empty
        // slots; from 1024 on, direct is not filled.
        if (!m.fields.empty() && m.fields.back().number < 1024 && m.fields.size() < 30000) {
            m.direct.assign(m.fields.back().number + 1, DecSlot{});
            for (const Field& f : m.fields) m.direct[f.number] = MessageType::SlotOf(m, f);
        }
    }

    SchemaSet& m_Set;
    gp::SimpleDescriptorDatabase m_Db;
    FirstError m_Errors;
    std::unique_ptr<gp::DescriptorPool> m_Pool;  // reads m_Db, reports to m_Errors
    std::vector<const gp::FileDescriptor*> m_FileDescs;
    // Also holds the placeholders made by MessageOf, which m_Descs does not; AddFields therefore
    // gives those no fields.
    std::map<const gp::Descriptor*, MessageType*> m_MsgOf;
    std::map<const gp::EnumDescriptor*, EnumType*> m_EnumOf;
    std::vector<const gp::Descriptor*> m_Descs;  // every message defined by a loaded file
    std::map<const gp::Descriptor*, std::vector<const gp::FieldDescriptor*>> m_ExtensionsOf;
};

// Returns null and sets `error` on failure. `previous` may be null for a first load and is only
// read, so it stays usable whatever happens here.
std::unique_ptr<SchemaSet> SchemaSet::Build(const SchemaSet* previous, std::string_view fileSet, std::string& error) {
    try {
        gp::FileDescriptorSet fds;
        // ParseFromArray takes an int, so a larger size is refused before the cast could change
        // it.
        if (fileSet.size() > static_cast<size_t>(INT32_MAX) ||
            !fds.ParseFromArray(fileSet.data(), static_cast<int>(fileSet.size()))) {
            error = "invalid FileDescriptorSet";
            return nullptr;
        }
        auto set = std::make_unique<SchemaSet>();
        // Only the serialized files carry over; types, strings and indexes are derived again.
        if (previous) set->m_Files = previous->m_Files;
        Builder builder(*set);
        // The || keeps the order: files are loaded only once merging has succeeded.
        if (!builder.MergeFiles(fds, error) || !builder.LoadFiles(error)) return nullptr;
        builder.AddTypes();
        builder.AddFields();
        return set;
    } catch (const std::exception& e) {
        error = std::string("cannot load descriptors: ") + e.what();
        return nullptr;
    }
}

}  // namespace Vesk::Pb
