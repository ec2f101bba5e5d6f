#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "framework/TcpNetworkChannel.h"

using namespace Vesk;
using namespace Vesk::Framework;
using namespace Vesk::Test;

namespace {

// A channel without transport whose framer the test drives.
class FramedChannel : public FakeChannel {
public:
    using FakeChannel::FakeChannel;
    PacketFramer& Framer() { return m_Framer; }
    void ClearReceived() { m_ReceivePacketPool.Clear(); }
};

// Hands `bytes` to the stream framing as socket reads would, at most `chunk` bytes a read and
// never more than the buffer the framer offers. False where the framer ended receiving.
bool FeedStream(PacketFramer& framer, PacketFramer::FrameBuffer& frame, std::span<const uint8_t> bytes,
                size_t chunk = SIZE_MAX) {
    size_t at = 0;
    while (at < bytes.size()) {
        auto buffer = framer.ReadBuffer(frame);
        if (buffer.empty()) return false;
        const size_t n = std::min({buffer.size(), bytes.size() - at, chunk});
        std::memcpy(buffer.data(), bytes.data() + at, n);
        at += n;
        if (!framer.Received(frame, n, TcpNetworkChannel::MaxPacketLength)) return false;
    }
    return !frame.ended;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// The stream framing the TCP channels read through, fault by fault.
TEST(PacketFramer, StreamFraming) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool keepsReceiving;
        size_t packets;
        std::vector<std::string> customErrors;
        std::vector<int> errors;
    };
    const Case cases[] = {
        {"good frame", WirePacket(1, 2, 3, Bytes({4, 5})), true, 1, {}, {}},
        {"two frames back to back", Concat(WirePacket(1, 2, 3, {}), WirePacket(4, 5, 6, Bytes({7}))), true, 2, {}, {}},
        {"half a header waits", Bytes({0, 0}), true, 0, {}, {}},
        {"body still to come", Bytes({0, 0, 0, 8, 1, 2}), true, 0, {}, {}},
        {"empty body", Bytes({0, 0, 0, 0}), true, 0, {"DeserializePacket error"}, {}},
        {"short body", Bytes({0, 0, 0, 2, 1, 2}), true, 0, {"DeserializePacket error"}, {}},
        {"long header", WirePacket(1, 2, 3, {}, TcpNetworkChannel::MaxPacketLength + 1), false, 0, {}, {7}},
        {"negative length", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 1, 2}), false, 0, {}, {7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetWorld world;
        auto channel = std::make_shared<FramedChannel>("framed", world.MakeHelper(), ServiceType::Tcp);
        std::vector<std::string> custom;
        std::vector<int> errors;
        channel->NetworkChannelCustomError = [&](NetworkChannelBase&, const std::any& d) {
            custom.push_back(std::any_cast<std::string>(d));
        };
        channel->NetworkChannelError = [&](NetworkChannelBase&, NetworkErrorCode code, int, const std::string& m) {
            errors.push_back(static_cast<int>(code));
            EXPECT_EQ(m, "Packet header is invalid.");
        };
        // Whole reads and reads of one byte at a time frame alike.
        for (size_t chunk : {SIZE_MAX, size_t{1}}) {
            SCOPED_TRACE(chunk);
            custom.clear();
            errors.clear();
            channel->ClearReceived();
            PacketFramer::FrameBuffer frame(NetworkChannelBase::DefaultBufferLength);
            channel->Framer().ExpectHeader(frame);
            EXPECT_EQ(FeedStream(channel->Framer(), frame, c.bytes, chunk), c.keepsReceiving);
            EXPECT_EQ(channel->QueuedReceiveCount(), c.packets);
            EXPECT_EQ(custom, c.customErrors);
            EXPECT_EQ(errors, c.errors);
            if (!c.keepsReceiving) {
                // A fault is raised once; the stream offers no buffer afterwards.
                EXPECT_TRUE(channel->Framer().ReadBuffer(frame).empty());
                EXPECT_FALSE(channel->Framer().Received(frame, 0, TcpNetworkChannel::MaxPacketLength));
                EXPECT_EQ(errors.size(), 1u);
            }
        }
        channel->Shutdown();
    }
}

// A header's length is a promise: the buffer grows with the bytes that arrive, not with it.
TEST(PacketFramer, StreamBufferGrowsWithArrivingBytes) {
    NetWorld world;
    auto channel = std::make_shared<FramedChannel>("framed", world.MakeHelper(), ServiceType::Tcp);
    PacketFramer::FrameBuffer frame(0);
    auto& framer = channel->Framer();
    framer.ExpectHeader(frame);
    const auto packet = WirePacket(1, 2, 3, std::vector<uint8_t>(300000, 0xAB));
    // The whole header announces 300006 bytes; only the first buffer's worth is granted.
    ASSERT_TRUE(FeedStream(framer, frame, std::span(packet).first(4)));
    EXPECT_EQ(framer.ReadBuffer(frame).size(), PacketFramer::StreamGrowth);
    EXPECT_LE(frame.stream.Capacity(), 2 * PacketFramer::StreamGrowth);
    // Grants are at most what has arrived or one step; the stream's doubling at most doubles that.
    size_t at = 4;
    while (at < packet.size()) {
        auto buffer = framer.ReadBuffer(frame);
        ASSERT_FALSE(buffer.empty());
        EXPECT_LE(frame.stream.Capacity(), 4 * frame.have + 2 * PacketFramer::StreamGrowth);
        const size_t n = std::min(buffer.size(), packet.size() - at);
        std::memcpy(buffer.data(), packet.data() + at, n);
        at += n;
        ASSERT_TRUE(framer.Received(frame, n, TcpNetworkChannel::MaxPacketLength));
    }
    EXPECT_EQ(channel->QueuedReceiveCount(), 1u);
    channel->Shutdown();
}
