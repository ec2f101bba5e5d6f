// Feeds an arbitrary stream to the dev server's TCP framing in arbitrary chunkings: it cuts the
// same packets as the splitter of whole buffers, stops at the same fault, and its buffer grows
// only with the bytes that arrived.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/dev/PacketSplitter.h"

using namespace Vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t chunkCount = std::min<size_t>(data[0] % 16, size - 1);
    std::span<const uint8_t> chunks(data + 1, chunkCount);
    std::span<const uint8_t> stream(data + 1 + chunkCount, size - 1 - chunkCount);

    // Whole-buffer splitting, for comparison (its limit is 16 MiB, far above any input here).
    std::vector<std::span<const uint8_t>> whole;
    SplitPackets(stream, whole);

    PacketSplitter splitter(16 * 1024 * 1024);
    size_t at = 0, c = 0, packets = 0, held = 0;
    while (at < stream.size()) {
        auto buffer = splitter.ReadBuffer();
        if (buffer.empty()) break;
        const size_t chunk = chunks.empty() ? 1 : 1 + chunks[c++ % chunks.size()];
        const size_t n = std::min({buffer.size(), stream.size() - at, chunk});
        std::memcpy(buffer.data(), stream.data() + at, n);
        at += n;
        held += n;
        if (splitter.Capacity() > 4 * held + 2 * PacketSplitter::Growth) std::abort();
        auto result = splitter.Received(n);
        if (result == PacketSplitter::Result::Invalid) break;
        if (result == PacketSplitter::Result::Packet) {
            if (packets >= whole.size()) std::abort();
            auto p = splitter.Packet();
            if (p.size() != whole[packets].size() || std::memcmp(p.data(), whole[packets].data(), p.size()) != 0)
                std::abort();
            ++packets;
            held = 0;
            splitter.Next();
        }
    }
    // Every whole packet before the end or the fault came out.
    if (packets != whole.size()) std::abort();
    return 0;
}
