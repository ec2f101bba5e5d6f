/*
 * Stores bytes in a buffer that grows on demand, while a separate length and position mark what is
 * valid and where the next access starts.
 */
#include "framework/MemoryStream.h"

#include <algorithm>
#include <cstring>

namespace Vesk::Framework {

void MemoryStream::Reserve(size_t size) {
    if (size <= m_Buffer.size()) return;
    // At least doubles, so many small writes cause few reallocations: from 64 bytes, a need of 65
    // gives 128 and a need of 200 gives 200.
    m_Buffer.resize(std::max(size, m_Buffer.size() * 2));
}

void MemoryStream::SetLength(size_t length) {
    Reserve(length);
    if (length > m_Length) std::memset(m_Buffer.data() + m_Length, 0, length - m_Length);
    m_Length = length;
    if (m_Position > m_Length) m_Position = m_Length;
}

void MemoryStream::Write(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    size_t end = m_Position + bytes.size();
    Reserve(end);
    // Writing at position 10 with length 4 zeroes bytes 4 to 9, which may still hold older content
    // after a Reset.
    if (m_Position > m_Length) std::memset(m_Buffer.data() + m_Length, 0, m_Position - m_Length);
    std::memcpy(m_Buffer.data() + m_Position, bytes.data(), bytes.size());
    m_Position = end;
    m_Length = std::max(m_Length, end);
}

size_t MemoryStream::Read(std::span<uint8_t> out) {
    size_t n = std::min(out.size(), Remaining());
    if (n) std::memcpy(out.data(), m_Buffer.data() + m_Position, n);
    m_Position += n;
    return n;
}

}  // namespace Vesk::Framework
