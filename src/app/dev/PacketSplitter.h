#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Vesk {

// Cuts a byte stream into packets of the wire layout (a 4-byte big-endian length L with
// 6 <= L <= maxLength, then L bytes), however the stream is chunked by the reads. A packet's
// buffer grows with the bytes that arrive, never ahead of them by more than Growth: an announced
// length costs nothing until its bytes come.
class PacketSplitter {
public:
    static constexpr size_t HeaderLength = 4;
    static constexpr size_t MinLength = 6;
    static constexpr size_t Growth = 64 * 1024;
    // The dev server's limit on every transport.
    static constexpr size_t MaxPacketLength = 16 * 1024 * 1024;

    enum class Result {
        More,     // the packet is not whole yet
        Packet,   // Packet() is whole; Next() starts the following one
        Invalid,  // the length is out of range; the stream cannot be framed any further
    };

    explicit PacketSplitter(size_t maxLength) : m_MaxLength(maxLength) {}

    // Where the next read goes: at most what the packet still lacks. Empty once invalid.
    std::span<uint8_t> ReadBuffer();
    // `n` bytes were read into ReadBuffer().
    Result Received(size_t n);
    // The whole packet, header included, after Result::Packet.
    std::span<const uint8_t> Packet() const { return {m_Buffer.data(), m_Have}; }
    void Next();
    // The length the packet's header announced (valid once the header is whole).
    uint32_t Length() const { return m_Length; }
    size_t Capacity() const { return m_Buffer.capacity(); }

private:
    size_t Want() const { return HeaderLength + (m_HeaderDone ? m_Length : 0); }

    size_t m_MaxLength;
    std::vector<uint8_t> m_Buffer;
    size_t m_Have = 0;
    uint32_t m_Length = 0;
    bool m_HeaderDone = false;
    bool m_Invalid = false;
};

// Splits concatenated packets (6 <= L <= MaxPacketLength); false when the bytes do not end on a
// packet boundary (the whole packets before the fault are still returned).
bool SplitPackets(std::span<const uint8_t> bytes, std::vector<std::span<const uint8_t>>& out);

}  // namespace Vesk
