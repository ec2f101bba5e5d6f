// Feeds an arbitrary stream to the TCP channels' framing in arbitrary chunkings: every chunking
// frames the same packets as one byte at a time, a fault ends receiving for good, and the
// buffer never runs far ahead of the bytes that arrived.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "framework/Log.h"
#include "framework/NetworkChannelBase.h"
#include "framework/TcpNetworkChannel.h"
#include "net/NetworkChannelHelper.h"

using namespace Vesk;
using namespace Vesk::Framework;

namespace {

class FramedChannel : public NetworkChannelBase {
public:
    FramedChannel() : NetworkChannelBase("fuzz", std::make_shared<Vesk::NetworkChannelHelper>()) {
        NetworkChannelError = [](NetworkChannelBase&, NetworkErrorCode code, int, const std::string&) {
            if (code != NetworkErrorCode::DeserializePacketHeaderError) std::abort();
        };
        NetworkChannelCustomError = [](NetworkChannelBase&, const std::any&) {};
    }
    ServiceType GetServiceType() const override { return ServiceType::Tcp; }
    bool Connected() const override { return true; }
    PacketFramer& Framer() { return m_Framer; }
};

struct Outcome {
    size_t packets = 0;
    bool ended = false;
};

// Small limit so that long lengths are both accepted and refused.
constexpr int kMaxPacketLength = 1 << 20;

Outcome Feed(std::span<const uint8_t> stream, std::span<const uint8_t> chunks) {
    auto channel = std::make_shared<FramedChannel>();
    auto& framer = channel->Framer();
    PacketFramer::FrameBuffer frame(0);
    framer.ExpectHeader(frame);
    size_t at = 0, c = 0, peak = 0;
    Outcome out;
    while (at < stream.size()) {
        auto buffer = framer.ReadBuffer(frame);
        if (buffer.empty()) {
            out.ended = true;
            break;
        }
        size_t chunk = chunks.empty() ? 1 : 1 + chunks[c++ % chunks.size()];
        const size_t n = std::min({buffer.size(), stream.size() - at, chunk});
        std::memcpy(buffer.data(), stream.data() + at, n);
        at += n;
        // The stream keeps its capacity for the next packets: it is bounded by the largest part
        // that really arrived, not by what a header announced.
        peak = std::max(peak, frame.have + n);
        if (frame.stream.Capacity() > 4 * peak + 2 * PacketFramer::StreamGrowth) std::abort();
        if (!framer.Received(frame, n, kMaxPacketLength)) {
            out.ended = true;
            if (!framer.ReadBuffer(frame).empty()) std::abort();
            break;
        }
    }
    out.packets = channel->QueuedReceiveCount();
    channel->Shutdown();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (Log::SetMinLevel(LogLevel::Fatal), true);
    (void)quiet;
    if (size < 1) return 0;
    // The first byte says how many of the next bytes are chunk sizes; the rest is the stream.
    const size_t chunkCount = std::min<size_t>(data[0] % 16, size - 1);
    std::span<const uint8_t> chunks(data + 1, chunkCount);
    std::span<const uint8_t> stream(data + 1 + chunkCount, size - 1 - chunkCount);
    const Outcome bytewise = Feed(stream, {});
    const Outcome chunked = Feed(stream, chunks);
    if (bytewise.packets != chunked.packets || bytewise.ended != chunked.ended) std::abort();
    return 0;
}
