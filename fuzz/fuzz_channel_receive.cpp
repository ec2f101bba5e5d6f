// Feeds arbitrary bytes to the receive decoding of the UDP channel (one datagram) and of the
// WebSocket channel (one message, binary or text), without sockets.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "framework/Log.h"
#include "net/NetworkChannelHelper.h"
#include "net/UdpNetworkChannel.h"
#include "net/WssNetworkChannel.h"

using namespace Vesk;
using namespace Vesk::Framework;

namespace {
template <class C>
void Quiet(C& channel) {
    channel.NetworkChannelError = [](NetworkChannelBase&, NetworkErrorCode code, int, const std::string&) {
        if (code != NetworkErrorCode::SendError && code != NetworkErrorCode::DeserializePacketHeaderError &&
            code != NetworkErrorCode::DeserializePacketError)
            std::abort();
    };
    channel.NetworkChannelCustomError = [](NetworkChannelBase&, const std::any&) {};
    channel.NetworkChannelClosed = [](NetworkChannelBase&) {};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (Log::SetMinLevel(LogLevel::Fatal), true);
    (void)quiet;
    if (size == 0) return 0;
    const uint8_t mode = data[0] % 3;
    std::vector<uint8_t> payload(data + 1, data + size);
    auto helper = std::make_shared<NetworkChannelHelper>();
    if (mode == 0) {
        auto channel = std::make_shared<UdpNetworkChannel>("fuzz", helper);
        Quiet(*channel);
        // Feed the input as several datagrams split at a marker-free fixed stride too.
        channel->ReceiveDatagram(payload);
        if (payload.size() > 8) {
            size_t half = payload.size() / 2;
            channel->ReceiveDatagram(std::span<const uint8_t>(payload.data(), half));
            channel->ReceiveDatagram(std::span<const uint8_t>(payload.data() + half, payload.size() - half));
        }
        // A datagram may hold several packets back to back, each at least 10 bytes long.
        if (channel->QueuedReceiveCount() > 2 * (payload.size() / 10) + 1) std::abort();
        channel->Shutdown();
    } else {
        auto channel = std::make_shared<WssNetworkChannel>("fuzz", helper, mode == 2);
        Quiet(*channel);
        channel->RecvMsgCallBack(mode == 1 ? WebSocketClient::MessageType::Binary : WebSocketClient::MessageType::Text,
                                 payload);
        if (channel->QueuedReceiveCount() > payload.size() / 10) std::abort();
        channel->Shutdown();
    }
    return 0;
}
