#pragma once
#include <cstdint>
#include <vector>

#include "framework/GameEventArgs.h"
#include "framework/Packet.h"

namespace Vesk {

// One game packet in memory: two sync ids and a protocol id chosen by Lua, and an opaque
// payload. Pooled; every producer sets all four fields.
class ProtoPacket : public Framework::Packet {
public:
    // The packet-type id, from the identity of this type; shared with ProtoPacketHandler.
    static int EventId() { return Framework::EventIdOf<ProtoPacket>(); }
    int Id() const override { return EventId(); }

    std::vector<uint8_t> ProtoData;
    uint16_t CliSyncID = 0;
    uint16_t SvrSyncID = 0;
    int16_t ProtoID = 0;

    // The ids stay as they are; only the payload's memory is given back, so a pooled packet
    // does not hold on to the largest payload it ever carried.
    void Clear() override { std::vector<uint8_t>().swap(ProtoData); }
};

}  // namespace Vesk
