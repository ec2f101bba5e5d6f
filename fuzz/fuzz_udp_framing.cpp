// Feeds arbitrary bytes to the UDP channel as datagrams of arbitrary lengths (the first byte of
// each piece says how long it is, as a multiple of 64, so datagrams past the 10240-byte limit
// occur): nothing crashes, and no more packets come out than the datagrams could hold.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "framework/Log.h"
#include "net/NetworkChannelHelper.h"
#include "net/UdpNetworkChannel.h"

using namespace Vesk;
using namespace Vesk::Framework;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (Log::SetMinLevel(LogLevel::Fatal), true);
    (void)quiet;
    auto channel = std::make_shared<UdpNetworkChannel>("fuzz", std::make_shared<NetworkChannelHelper>());
    channel->NetworkChannelError = [](NetworkChannelBase&, NetworkErrorCode code, int, const std::string&) {
        if (code != NetworkErrorCode::DeserializePacketHeaderError) std::abort();
    };
    channel->NetworkChannelCustomError = [](NetworkChannelBase&, const std::any&) {};
    size_t at = 0, taken = 0;
    while (at < size) {
        const size_t length = std::min<size_t>(size - at - 1, size_t{data[at]} * 64 + data[at] % 64);
        std::span<const uint8_t> datagram(data + at + 1, length);
        at += 1 + length;
        channel->ReceiveDatagram(datagram);
        // A packet takes at least its 10-byte prefix; a datagram over the limit gives none.
        if (datagram.size() <= UdpNetworkChannel::MaxDatagramLength) taken += datagram.size() / 10;
        if (channel->QueuedReceiveCount() > taken) std::abort();
    }
    channel->Shutdown();
    return 0;
}
