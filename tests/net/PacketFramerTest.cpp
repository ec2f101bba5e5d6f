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
};

// Hands `bytes` to the stream framing as socket reads would: each read fills the part the framer
// sized the buffer for. False where the framer ended receiving.
bool FeedStream(PacketFramer& framer, PacketFramer::FrameBuffer& frame, std::span<const uint8_t> bytes) {
    size_t at = 0;
    for (;;) {
        const size_t want = frame.stream.Length();
        if (bytes.size() - at < want) return true;
        std::memcpy(frame.stream.Data(), bytes.data() + at, want);
        at += want;
        if (!framer.TakeStream(frame, TcpNetworkChannel::MaxPacketLength)) return false;
    }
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
        PacketFramer::FrameBuffer frame(NetworkChannelBase::DefaultBufferLength);
        channel->Framer().ExpectHeader(frame);
        EXPECT_EQ(FeedStream(channel->Framer(), frame, c.bytes), c.keepsReceiving);
        EXPECT_EQ(channel->QueuedReceiveCount(), c.packets);
        EXPECT_EQ(custom, c.customErrors);
        EXPECT_EQ(errors, c.errors);
        channel->Shutdown();
    }
}
