#pragma once
#include <cstddef>
#include <span>
#include <string_view>

#include "framework/MemoryStream.h"
#include "framework/NetworkTypes.h"
#include "framework/Packet.h"

namespace Vesk::Framework {

class NetworkChannelBase;

// The one decoder of the helper's framing for every channel: a header of the helper's
// PacketHeaderLength() bytes announcing the body's length, then the body, then the packet fired
// into the channel's receive pool. What does not decode is raised on the channel with the same
// codes and messages whichever transport carried it; a false return ends receiving.
class PacketFramer {
public:
    // A stream's receive buffer, sized for the header or the body it waits for.
    struct FrameBuffer {
        explicit FrameBuffer(size_t capacity) : stream(capacity) {}
        MemoryStream stream;
        PoolRef<IPacketHeader> header;  // the header whose body is awaited
        bool wantBody = false;
    };

    explicit PacketFramer(NetworkChannelBase& channel) : m_Channel(channel) {}

    // Streams: packets back to back. Sizes the buffer for the next header.
    void ExpectHeader(FrameBuffer& frame) const;
    // The buffer is full: decodes the header or body in it and sizes it for the next part.
    bool TakeStream(FrameBuffer& frame, int maxPacketLength);

    // Datagrams: the first n bytes of `stream` are one packet; the body is all after the header.
    bool TakeDatagram(MemoryStream& stream, size_t n);

    // Messages: one packet whose length prefix must match the message; faults are custom errors
    // named after `transport`. Decodes through the channel's receive stream.
    void TakeMessage(std::span<const uint8_t> message, std::string_view transport);

private:
    size_t HeaderLength() const;
    bool TakeStreamHeader(FrameBuffer& frame, int maxPacketLength);
    bool TakeStreamBody(FrameBuffer& frame);
    // The helper's header at the stream's position; its custom error data is raised.
    PoolRef<IPacketHeader> ReadHeader(MemoryStream& source);
    // Fires the body's packet; an exception of the helper ends receiving.
    bool TakeBody(MemoryStream& body, PoolRef<IPacketHeader> header);
    // Moves the body after the header of an n-byte packet to the stream's start.
    MemoryStream& ShiftToBody(MemoryStream& stream, size_t n) const;
    // A fault that ends receiving: the socket is no longer active.
    void Fault(NetworkErrorCode code, const char* message);

    NetworkChannelBase& m_Channel;
};

}  // namespace Vesk::Framework
