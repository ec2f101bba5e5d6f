/*
 * Turns resource packages into compressed files plus a version list describing them, then stores
 * both in an output directory. Prepare does the checking, hashing and compressing in memory and
 * queues the files in order; Write stores them in that order and records each name in the result.
 * Publish chains the two, so a rejected input throws before the directory is touched.
 */
#include "framework/ResourcePublisher.h"

#include <stdexcept>

#include "engine/AtomicFile.h"
#include "framework/ResourcePackage.h"

namespace Vesk::Framework {

ResourcePublisher::Prepared ResourcePublisher::Prepare(const std::vector<Input>& inputs, int version) {
    Prepared prepared;
    Result& result = prepared.result;
    result.list.internalResourceVersion = version;
    for (auto& in : inputs) {
        // An empty name is tested apart, because with the suffix it would become ".vpk", an
        // acceptable relative name.
        if (in.name.empty() || !IsSafeRelativeName(in.name + ".vpk"))
            throw VersionListError("resource name '" + in.name + "' is not a safe relative path");
        if (!IsPlainVariant(in.variant)) throw VersionListError("variant '" + in.variant + "' is not a plain word");
        VersionResource r;
        r.name = in.name;
        r.variant = in.variant;
        r.groups = in.groups;
        r.length = static_cast<int64_t>(in.package.size());
        // Length and hash cover the inflated package, the compressed pair the transfer; an
        // updating client checks both.
        r.hash = Crc32(in.package);
        auto z = Deflate(in.package);
        r.compressedLength = static_cast<int64_t>(z.size());
        r.compressedHash = Crc32(z);
        // The same name may recur with another variant; only an equal name and variant pair is
        // refused.
        if (result.list.Find(r.name, r.variant)) throw VersionListError("resource '" + r.name + "' is given twice");
        prepared.files.emplace_back(r.RemoteName(), std::move(z));
        result.list.resources.push_back(std::move(r));
    }
    result.listText = result.list.ToJson();
    result.listLength = static_cast<int64_t>(result.listText.size());
    result.listHash = Crc32(result.listText);
    auto z = Deflate(result.listText);
    result.listZipLength = static_cast<int64_t>(z.size());
    result.listZipHash = Crc32(z);
    // Named by the hash of the uncompressed text, from which the client builds its download
    // address.
    prepared.files.emplace_back(VersionList::RemoteName(result.listHash), std::move(z));
    return prepared;
}

void ResourcePublisher::Write(Prepared& prepared, const std::filesystem::path& outDir) {
    for (auto& [name, bytes] : prepared.files) {
        auto file = outDir / name;
        std::error_code ec;
        if (!Engine::AtomicFile::Write(file, bytes, ec))
            throw std::runtime_error("can not write '" + file.string() + "': " + ec.message());
        // Reached only after a successful write, so when a later file throws, the names so far
        // remain listed.
        prepared.result.written.push_back(name);
    }
}

ResourcePublisher::Result ResourcePublisher::Publish(const std::vector<Input>& inputs, int version,
                                                     const std::filesystem::path& outDir) {
    auto prepared = Prepare(inputs, version);
    Write(prepared, outDir);
    return std::move(prepared.result);
}

}  // namespace Vesk::Framework
