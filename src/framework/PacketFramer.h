#pragma once
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "framework/MemoryStream.h"
#include "framework/NetworkTypes.h"
#include "framework/Packet.h"

namespace Vesk::Framework {

class NetworkChannelBase;

// The one decoder of the helper's framing for every channel: a header of the helper's
// PacketHeaderLength() bytes announcing the body's length, then the body, then the packet fired
// into the channel's receive pool. What does not decode is raised on the channel with the same
// codes and messages whichever transport carried it; a false return ends receiving.
//
// A length is never trusted further than the bytes that carry it: a datagram or message must
// hold exactly what its headers announce, and a stream's buffer grows with the bytes that have
// arrived, not with the length a header promises.
class PacketFramer {
public:
    // Buffers of a stream part are granted at most this much beyond what has arrived, or as
    // much as has arrived, whichever is more.
    static constexpr size_t StreamGrowth = 64 * 1024;

    // A stream's receive state: the header or body being read and how much of it has arrived.
    struct FrameBuffer {
        explicit FrameBuffer(size_t capacity) : stream(capacity) {}
        MemoryStream stream;            // the part's bytes so far at its start
        size_t want = 0;                // the part's full length
        size_t have = 0;                // bytes of the part that have arrived
        PoolRef<IPacketHeader> header;  // the header whose body is awaited
        bool wantBody = false;
        bool ended = false;  // a fault ended receiving on this stream
    };

    explicit PacketFramer(NetworkChannelBase& channel) : m_Channel(channel) {}

    // Streams: packets back to back. Prepares the buffer for the next header.
    void ExpectHeader(FrameBuffer& frame) const;
    // Where the next read of the stream goes: never past the part being read, and at most
    // StreamGrowth (or the bytes already there) beyond what has arrived. Empty once ended.
    std::span<uint8_t> ReadBuffer(FrameBuffer& frame) const;
    // `n` bytes were read into ReadBuffer(): decodes the part once it is whole and prepares the
    // next one. False (and `ended`) when a fault ends receiving.
    bool Received(FrameBuffer& frame, size_t n, int maxPacketLength);

    // Datagrams: `stream` holds the first min(n, capacity) bytes of an n-byte datagram. One longer
    // than `maxLength` counts as cut there and is refused like a length mismatch.
    bool TakeDatagram(MemoryStream& stream, size_t n, size_t maxLength, std::string_view transport);

    // Messages: packets whose length prefixes must account for the message exactly; faults are
    // custom errors named after `transport`. Returns how many packets were fired.
    size_t TakeMessage(std::span<const uint8_t> message, std::string_view transport);

private:
    enum class Unit { Taken, Refused, NoHeader, Fault };

    size_t HeaderLength() const;
    bool TakeStreamHeader(FrameBuffer& frame, int maxPacketLength);
    bool TakeStreamBody(FrameBuffer& frame);
    // The first n bytes of `stream` as one unit of packets: one whose header matches them, or
    // several back to back that all decode (what a sender that concatenates produces).
    Unit TakeUnit(MemoryStream& stream, size_t n, std::string_view transport, std::size_t* fired);
    // Decodes the packets of a unit of several; all or nothing. False when they are not whole
    // packets that decode.
    bool TakeConcatenated(const MemoryStream& stream, size_t n, size_t* fired);
    void RaiseMismatch(std::string_view transport, int64_t want, int64_t actual);
    // The helper's header at the stream's position; its custom error data is raised.
    PoolRef<IPacketHeader> ReadHeader(MemoryStream& source);
    // Fires the body's packet; an exception of the helper ends receiving.
    bool TakeBody(MemoryStream& body, PoolRef<IPacketHeader> header);
    // Moves the body after the header of an n-byte packet to the stream's start.
    MemoryStream& ShiftToBody(MemoryStream& stream, size_t n) const;
    // A fault that ends receiving: the socket is no longer active.
    void Fault(NetworkErrorCode code, const char* message);

    NetworkChannelBase& m_Channel;
    MemoryStream m_Body;  // one body of a concatenated unit
    std::vector<PoolRef<Packet>> m_Decoded;
};

}  // namespace Vesk::Framework
