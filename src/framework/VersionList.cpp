/*
 * Turns a version list into JSON and back, and supplies the names, checksums and zlib streams that
 * its packages are stored under. Parse is the gate for incoming text: each entry passes type,
 * path, variant, length and duplicate checks before it joins the list, and the first failure
 * throws VersionListError, so no partial list comes back. Put, Remove and Find then work on the
 * vector directly, taking name and variant together as the key, and repeat none of those checks.
 */
#include "framework/VersionList.h"

#include <zlib.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <set>

#include "engine/JsonInput.h"
#include "framework/ResourcePackage.h"

namespace Vesk::Framework {
using nlohmann::json;

std::string VersionResource::FileName() const {
    return variant.empty() ? name + ".vpk" : name + "." + variant + ".vpk";
}

// The hash is padded to eight lower-case digits, so name "ui/atlas", variant "hd" and hash 0x1a2b
// give "ui/atlas.hd.00001a2b.vpk.z". A new hash gives a new name, while FileName stays the same.
std::string VersionResource::RemoteName() const {
    return fmt::format("{0}{1}.{2:08x}.vpk.z", name, variant.empty() ? "" : "." + variant, hash);
}

std::string VersionList::RemoteName(uint32_t hash) { return fmt::format("version-list.{0:08x}.json.z", hash); }

// Accepts up to 32 letters, digits, "-" and "_". The empty variant passes, and dots and slashes
// fail, so a variant can add neither a path step nor another extension to the file name.
bool IsPlainVariant(std::string_view v) {
    if (v.size() > 32) return false;
    for (char c : v)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

VersionList VersionList::Parse(std::string_view text, const std::string& origin) {
    // Throws every time, so the code after a call may rely on the condition just checked.
    // VersionListError is not a json::exception, so the handlers below let it through unchanged
    // and its message is not wrapped twice.
    auto fail = [&](const std::string& why) -> void { throw VersionListError(origin + ": " + why); };
    json j;
    try {
        j = Engine::ParseJson(text);
    } catch (const json::exception& e) {
        fail(std::string("not JSON: ") + e.what());
    }
    std::optional<int> version;
    // Testing for an object first matters: for an array or a plain number the version stays empty,
    // and the next check refuses the text before anything is looked up by key.
    if (j.is_object() && j.contains("InternalResourceVersion"))
        version = Engine::ExactInteger<int>(j["InternalResourceVersion"]);
    if (!version || !j.contains("Resources") || !j["Resources"].is_array())
        fail("needs an integer \"InternalResourceVersion\" and an array \"Resources\"");
    VersionList list;
    list.internalResourceVersion = *version;
    // Names seen so far: a list of many thousand resources is checked for duplicates in n log n.
    std::set<std::pair<std::string, std::string>> seen;
    for (auto& r : j["Resources"]) {
        try {
            VersionResource v;
            v.name = r.at("Name").get<std::string>();
            v.variant = r.value("Variant", std::string());
            // A missing key makes at() throw, which ends in the "bad resource entry" handler. A
            // value that is present but not an exact integer leaves the optional empty and gets
            // the more precise messages below.
            auto length = Engine::ExactInteger<int64_t>(r.at("Length"));
            auto hash = Engine::Exact32Bits(r.at("HashCode"));
            auto compressedLength = Engine::ExactInteger<int64_t>(r.at("CompressedLength"));
            auto compressedHash = Engine::Exact32Bits(r.at("CompressedHashCode"));
            if (!length || !compressedLength)
                fail("lengths of '" + v.name + "' must be integers of 0.." +
                     std::to_string(VersionResource::MaxResourceLength));
            if (!hash || !compressedHash) fail("hash codes of '" + v.name + "' must be 32-bit integers");
            v.length = *length;
            v.hash = *hash;
            v.compressedLength = *compressedLength;
            v.compressedHash = *compressedHash;
            if (r.contains("Groups")) v.groups = r["Groups"].get<std::vector<std::string>>();
            // The empty test has to precede back(), which needs at least one character. A trailing
            // slash is tested separately because "ui/" would otherwise become "ui/.vpk", a file
            // with no name of its own.
            if (v.name.empty() || v.name.back() == '/' || !IsSafeRelativeName(v.name + ".vpk"))
                fail("resource name '" + v.name + "' is refused: it is not a safe relative path");
            if (!IsPlainVariant(v.variant)) fail("variant '" + v.variant + "' of '" + v.name + "' is refused");
            if (v.length < 0 || v.compressedLength < 0 || v.length > VersionResource::MaxResourceLength ||
                v.compressedLength > VersionResource::MaxResourceLength)
                fail("lengths of '" + v.name + "' must be integers of 0.." +
                     std::to_string(VersionResource::MaxResourceLength));
            // The key is the pair, so "main" may appear once for each variant, but not twice with
            // the same one.
            if (!seen.emplace(v.name, v.variant).second) fail("resource '" + v.name + "' is listed twice");
            list.resources.push_back(std::move(v));
        } catch (const json::exception& e) {
            fail(std::string("bad resource entry: ") + e.what());
        }
    }
    return list;
}

std::string VersionList::ToJson() const {
    json j;
    j["InternalResourceVersion"] = internalResourceVersion;
    j["Resources"] = json::array();
    for (auto& r : resources) {
        json e{{"Name", r.name},
               {"Variant", r.variant},
               {"Length", r.length},
               {"HashCode", r.hash},
               {"CompressedLength", r.compressedLength},
               {"CompressedHashCode", r.compressedHash}};
        // Groups is left out when empty, which Parse reads back as no groups. The other keys are
        // written for each resource, since Parse requires all of them except Variant.
        if (!r.groups.empty()) e["Groups"] = r.groups;
        j["Resources"].push_back(std::move(e));
    }
    return j.dump(1);
}

// The pointer leads into the resources vector: a later Put or Remove can move or erase the
// element, so do not keep it across them. Null means there is no such pair.
const VersionResource* VersionList::Find(const std::string& name, const std::string& variant) const {
    for (auto& r : resources)
        if (r.name == name && r.variant == variant) return &r;
    return nullptr;
}

void VersionList::Put(const VersionResource& r) {
    for (auto& e : resources)
        if (e.name == r.name && e.variant == r.variant) {
            e = r;
            return;
        }
    resources.push_back(r);
}

void VersionList::Remove(const std::string& name, const std::string& variant) {
    std::erase_if(resources, [&](const VersionResource& e) { return e.name == name && e.variant == variant; });
}

uint32_t Crc32(std::string_view data) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib counts input in a 32-bit uInt, so larger data goes through in pieces of at most 1 GiB,
    // each continuing from the previous checksum. 2.5 GiB takes three rounds; empty data skips the
    // loop and gives 0.
    while (!data.empty()) {
        auto n = static_cast<uInt>(std::min<size_t>(data.size(), 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), n);
        data.remove_prefix(n);
    }
    return static_cast<uint32_t>(crc);
}

std::string Deflate(std::string_view data) {
    // compressBound gives the worst case, so the buffer is large enough even for data that does
    // not shrink. compress2 then overwrites size with the length really used, and the resize below
    // cuts the rest off.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw VersionListError("compression failed");
    out.resize(size);
    return out;
}

std::string Inflate(std::string_view data, size_t expectedSize, size_t maxSize) {
    if (expectedSize > maxSize) throw VersionListError("inflated size is out of range");
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw VersionListError("can not start inflating");
    // Frees zlib's state on every way out, including the throws inside the loop.
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    // The output grows with what the data really inflates to, never to an announced size that
    // nothing backs; one byte past the announcement is room enough to see that it runs over.
    const size_t limit = expectedSize + 1;
    std::string out;
    size_t produced = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (produced == out.size()) {
            if (out.size() == limit)
                throw VersionListError("inflated data is longer than announced (more than " +
                                       std::to_string(expectedSize) + " bytes)");
            // Starts at 64 KiB and doubles, capped at limit. With 100000 bytes announced the
            // buffer grows to 65536 and then to 100001; with 0 announced it is a single byte.
            out.resize(std::min(limit, std::max<size_t>(out.size() * 2, 64 * 1024)));
        }
        const size_t inBefore = z.total_in;
        // Both pointers are set anew in each round, because the resize may have moved the output.
        // The counts are capped at 1 GiB to fit zlib's 32-bit fields; what is left over goes into
        // the next round.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data())) + inBefore;
        z.avail_in = static_cast<uInt>(std::min<size_t>(data.size() - inBefore, 1u << 30));
        z.next_out = reinterpret_cast<Bytef*>(out.data()) + produced;
        z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - produced, 1u << 30));
        const uInt room = z.avail_out;
        rc = inflate(&z, Z_NO_FLUSH);
        produced += room - z.avail_out;
        // No progress with room to write: the input ended before the stream did.
        if (rc == Z_BUF_ERROR && z.avail_out > 0) throw VersionListError("compressed data is truncated");
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) throw VersionListError("compressed data is damaged");
    }
    // A stream can end exactly on the spare byte and leave the loop normally: with 100 announced
    // and 101 inflated, produced is 101 here. Ending early is caught here too.
    if (produced != expectedSize)
        throw VersionListError(produced > expectedSize
                                   ? "inflated data is longer than announced (more than " +
                                         std::to_string(expectedSize) + " bytes)"
                                   : "inflated data is shorter than announced (" + std::to_string(produced) + " of " +
                                         std::to_string(expectedSize) + " bytes)");
    out.resize(produced);
    return out;
}

}  // namespace Vesk::Framework
