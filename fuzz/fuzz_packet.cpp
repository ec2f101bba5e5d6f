// Decodes arbitrary bytes as a packet header and as a packet body; whatever decodes must
// serialize back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/Log.h"
#include "framework/MemoryStream.h"
#include "net/NetworkChannelHelper.h"

using namespace Vesk;
using namespace Vesk::Framework;

// Reads the same bytes twice, first as a four-byte header and then, whole, as a body, and aborts
// when either answer breaks the expected contract. The header object is moved into the body
// decode, so the order is fixed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (Log::SetMinLevel(LogLevel::Fatal), true);
    (void)quiet;
    static NetworkChannelHelper helper;
    std::span<const uint8_t> bytes(data, size);

    MemoryStream headerStream;
    headerStream.Write(bytes);
    headerStream.SetPosition(0);
    // Shared by both decodes: below 4 bytes it still holds the header's error when the body result
    // is checked.
    std::any err;
    auto header = helper.DeserializePacketHeader(headerStream, err);
    if (size >= 4) {
        if (!header || err.has_value()) std::abort();
        // Big-endian: 00 00 01 02 gives 258, and FF FF FF FF must come back as -1.
        uint32_t expected = (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3];
        if (header->GetPacketLength() != static_cast<int32_t>(expected)) std::abort();
    } else if (header || !err.has_value()) {
        std::abort();
    }

    MemoryStream body;
    body.Write(bytes);
    body.SetPosition(0);
    auto packet = helper.DeserializePacket(std::move(header), body, err);
    if ((packet != nullptr) == err.has_value()) std::abort();
    if (!packet) {
        if (size >= 6) std::abort();
        return 0;
    }
    MemoryStream out;
    if (!helper.Serialize(std::move(packet), out)) std::abort();
    // Serializing puts 4 bytes in front, so 6 input bytes give 10; that prefix is not compared.
    if (out.Length() != size + 4 || std::memcmp(out.Data() + 4, data, size) != 0) std::abort();
    return 0;
}
