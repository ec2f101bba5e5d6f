#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Vesk::Framework {

// A growable byte stream with a length and a position, the buffer the network channels
// serialize into and decode from. Capacity never shrinks, so a stream reused for every packet
// allocates only when a packet is larger than any before it.
class MemoryStream {
public:
    explicit MemoryStream(size_t capacity = 0) { m_Buffer.resize(capacity); }

    size_t Length() const { return m_Length; }
    size_t Position() const { return m_Position; }
    size_t Capacity() const { return m_Buffer.size(); }
    size_t Remaining() const { return m_Position < m_Length ? m_Length - m_Position : 0; }

    // Moves the position; past the end is allowed (reads then return nothing).
    void SetPosition(size_t position) { m_Position = position; }
    // Cuts or extends the stream; new bytes read as zero. The position is clamped to the length.
    void SetLength(size_t length);
    // Empties the stream and rewinds it.
    void Reset() { m_Length = m_Position = 0; }

    // Writes at the position, extending the length as needed.
    void Write(std::span<const uint8_t> bytes);
    void WriteByte(uint8_t b) { Write(std::span<const uint8_t>(&b, 1)); }
    // Copies up to out.size() bytes from the position; returns how many were read.
    size_t Read(std::span<uint8_t> out);

    uint8_t* Data() { return m_Buffer.data(); }
    const uint8_t* Data() const { return m_Buffer.data(); }
    // The bytes from the position to the length.
    std::span<const uint8_t> Unread() const { return {m_Buffer.data() + m_Position, Remaining()}; }
    std::span<const uint8_t> Bytes() const { return {m_Buffer.data(), m_Length}; }

private:
    void Reserve(size_t size);

    std::vector<uint8_t> m_Buffer;
    size_t m_Length = 0;
    size_t m_Position = 0;
};

}  // namespace Vesk::Framework
