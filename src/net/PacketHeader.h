#pragma once
#include <cstdint>

#include "framework/Packet.h"

namespace Vesk {

// The decoded 4-byte length prefix: the number of bytes that follow it. Pooled.
class PacketHeader : public Framework::IPacketHeader {
public:
    int32_t PacketLength = 0;

    int GetPacketLength() const override { return PacketLength; }
    void Clear() override { PacketLength = 0; }
};

}  // namespace Vesk
