#include "framework/VersionList.h"

#include <zlib.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/ResourcePackage.h"

namespace Vesk::Framework {
using nlohmann::json;

std::string VersionResource::FileName() const {
    return variant.empty() ? name + ".vpk" : name + "." + variant + ".vpk";
}

std::string VersionResource::RemoteName() const {
    return fmt::format("{0}{1}.{2:08x}.vpk.z", name, variant.empty() ? "" : "." + variant, hash);
}

std::string VersionList::RemoteName(uint32_t hash) { return fmt::format("version-list.{0:08x}.json.z", hash); }

bool IsPlainVariant(std::string_view v) {
    if (v.size() > 32) return false;
    for (char c : v)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

VersionList VersionList::Parse(std::string_view text, const std::string& origin) {
    auto fail = [&](const std::string& why) -> void { throw VersionListError(origin + ": " + why); };
    json j;
    try {
        j = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        fail(std::string("not JSON: ") + e.what());
    }
    if (!j.is_object() || !j.contains("InternalResourceVersion") || !j["InternalResourceVersion"].is_number_integer() ||
        !j.contains("Resources") || !j["Resources"].is_array())
        fail("needs an integer \"InternalResourceVersion\" and an array \"Resources\"");
    VersionList list;
    list.internalResourceVersion = j["InternalResourceVersion"].get<int>();
    for (auto& r : j["Resources"]) {
        try {
            VersionResource v;
            v.name = r.at("Name").get<std::string>();
            v.variant = r.value("Variant", std::string());
            v.length = r.at("Length").get<int64_t>();
            v.hash = r.at("HashCode").get<uint32_t>();
            v.compressedLength = r.at("CompressedLength").get<int64_t>();
            v.compressedHash = r.at("CompressedHashCode").get<uint32_t>();
            if (r.contains("Groups")) v.groups = r["Groups"].get<std::vector<std::string>>();
            if (v.name.empty() || v.name.back() == '/' || !IsSafeRelativeName(v.name + ".vpk"))
                fail("resource name '" + v.name + "' is refused: it is not a safe relative path");
            if (!IsPlainVariant(v.variant)) fail("variant '" + v.variant + "' of '" + v.name + "' is refused");
            if (v.length < 0 || v.compressedLength < 0 || v.length > (int64_t(1) << 34))
                fail("lengths of '" + v.name + "' are out of range");
            if (list.Find(v.name, v.variant)) fail("resource '" + v.name + "' is listed twice");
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
        if (!r.groups.empty()) e["Groups"] = r.groups;
        j["Resources"].push_back(std::move(e));
    }
    return j.dump(1);
}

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
    while (!data.empty()) {
        auto n = static_cast<uInt>(std::min<size_t>(data.size(), 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), n);
        data.remove_prefix(n);
    }
    return static_cast<uint32_t>(crc);
}

std::string Deflate(std::string_view data) {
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
    std::string out(expectedSize, '\0');
    uLongf size = static_cast<uLongf>(expectedSize);
    int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                        static_cast<uLong>(data.size()));
    if (rc != Z_OK || size != expectedSize)
        throw VersionListError(rc == Z_BUF_ERROR ? "inflated data is longer than announced"
                                                 : "compressed data is damaged");
    return out;
}

}  // namespace Vesk::Framework
