/*
 * Frames length-prefixed packets, either from a finished buffer or step by step from a stream. A
 * stream reader repeats ReadBuffer, its read and Received: the first target is the header, the
 * next the whole packet. After Result::Packet it must call Next, or ReadBuffer has nothing left to
 * offer.
 */
#include "app/dev/PacketSplitter.h"

#include <algorithm>

namespace Vesk {

bool SplitPackets(std::span<const uint8_t> bytes, std::vector<std::span<const uint8_t>>& out) {
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) return false;
        uint32_t len = (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
                       uint32_t(bytes[at + 3]);
        if (len < PacketSplitter::MinLength || len > PacketSplitter::MaxPacketLength || bytes.size() - at - 4 < len)
            return false;
        // The spans point into the caller's bytes, which must outlive them.
        out.push_back(bytes.subspan(at, 4 + len));
        at += 4 + len;
    }
    return true;
}

std::span<uint8_t> PacketSplitter::ReadBuffer() {
    if (m_Invalid) return {};
    // Grants 64 KiB at first, then as much as has already arrived, so a full read at most doubles
    // the packet's data.
    const size_t grant = std::min(Want() - m_Have, std::max(Growth, m_Have));
    if (m_Buffer.size() < m_Have + grant) m_Buffer.resize(m_Have + grant);
    return {m_Buffer.data() + m_Have, grant};
}

PacketSplitter::Result PacketSplitter::Received(size_t n) {
    if (m_Invalid) return Result::Invalid;
    m_Have = std::min(Want(), m_Have + n);
    if (m_Have < Want()) return Result::More;
    if (m_HeaderDone) return Result::Packet;
    m_Length = (uint32_t(m_Buffer[0]) << 24) | (uint32_t(m_Buffer[1]) << 16) | (uint32_t(m_Buffer[2]) << 8) |
               uint32_t(m_Buffer[3]);
    if (m_Length < MinLength || m_Length > m_MaxLength) {
        m_Invalid = true;
        return Result::Invalid;
    }
    m_HeaderDone = true;
    return Result::More;
}

void PacketSplitter::Next() {
    // m_Invalid is deliberately not reset: once framing is lost, it stays lost.
    m_Have = 0;
    m_Length = 0;
    m_HeaderDone = false;
    // A large packet's buffer is not kept for the small ones that follow.
    if (m_Buffer.capacity() > 2 * Growth) std::vector<uint8_t>().swap(m_Buffer);
}

}  // namespace Vesk
