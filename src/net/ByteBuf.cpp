/*
 * Implements a growable byte array with separate read and write positions. Sequential writes first
 * call EnsureWritable, which grows the array if needed, then store at the writer index and advance
 * it; sequential reads check the readable count, then advance the reader index. Absolute gets and
 * sets are checked against the capacity instead and move neither index. Multi-byte values are
 * taken apart and rebuilt byte by byte, so the result does not depend on the host's byte order.
 * The array is held by shared_ptr, so duplicates share it until one of them grows or is cleared.
 */
#include "net/ByteBuf.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace Vesk {

namespace {

// Zero and negative sizes give a zero-length array instead of a null pointer, so m_Data can be
// used without a null check.
std::shared_ptr<uint8_t[]> NewArray(int32_t n) {
    // Fresh capacity is written before it is read, so skip zero-filling it.
    return std::make_shared_for_overwrite<uint8_t[]>(static_cast<size_t>(n > 0 ? n : 0));
}

// Most significant byte first: 0x01020304 is stored as 01 02 03 04.
void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
// Least significant byte first: 0x01020304 is stored as 04 03 02 01.
void PutLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
void PutBE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void PutLE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Each byte is widened to uint32_t before the shift; otherwise it would be promoted to signed int,
// and a top byte of 0x80 or more would land in the sign bit.
uint32_t GetBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint32_t GetLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
// Promotion to int is enough here, since the largest result, 0xFFFF, fits well inside it.
uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

ByteBuf::ByteBuf() : ByteBuf(DefaultCapacity) {}

// A negative capacity counts as 0 in both the allocation and m_Capacity, so the two agree.
ByteBuf::ByteBuf(int32_t capacity) : m_Data(NewArray(capacity)), m_Capacity(capacity > 0 ? capacity : 0) {}

// The caller vouches that the array really holds `length` bytes; it cannot be checked here. Until
// this buffer grows or moves to a fresh array, its writes land in the caller's array.
// m_WriterIndex is initialised from m_Capacity, which works because m_Capacity is declared earlier
// in the class.
ByteBuf::ByteBuf(std::shared_ptr<uint8_t[]> bytes, int32_t length)
    : m_Data(std::move(bytes)), m_Capacity(length > 0 ? length : 0), m_WriterIndex(m_Capacity) {
    // A null array becomes an empty buffer whatever length was given, so no index can point into
    // missing storage.
    if (!m_Data) {
        m_Data = NewArray(0);
        m_Capacity = m_WriterIndex = 0;
    }
}

ByteBuf::ByteBuf(std::span<const uint8_t> bytes) : ByteBuf(static_cast<int32_t>(bytes.size())) {
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("ByteBuf: more than 2^31-1 bytes");
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(m_Data.get(), bytes.data(), bytes.size());
    m_WriterIndex = m_Capacity;
}

// The base part is not moved: pool membership stays with the object that was acquired.
ByteBuf::ByteBuf(ByteBuf&& other) noexcept
    : IReference(), m_Data(std::move(other.m_Data)), m_Capacity(other.m_Capacity), m_ReaderIndex(other.m_ReaderIndex),
      m_WriterIndex(other.m_WriterIndex), m_MarkReader(other.m_MarkReader), m_MarkWriter(other.m_MarkWriter) {
    // The moved-from buffer gets an empty array of its own, so it still satisfies the index
    // invariant and can be written to again.
    other.m_Data = NewArray(0);
    other.m_Capacity = 0;
    other.Clear();
}

ByteBuf& ByteBuf::operator=(ByteBuf&& other) noexcept {
    // Without this check a self-move would end by replacing the buffer's own array with an empty
    // one.
    if (this != &other) {
        m_Data = std::move(other.m_Data);
        m_Capacity = other.m_Capacity;
        m_ReaderIndex = other.m_ReaderIndex;
        m_WriterIndex = other.m_WriterIndex;
        m_MarkReader = other.m_MarkReader;
        m_MarkWriter = other.m_MarkWriter;
        other.m_Data = NewArray(0);
        other.m_Capacity = 0;
        other.Clear();
    }
    return *this;
}

// Clear runs before the capacity test because it may swap a shared array for a smaller one. Old
// bytes in a recycled array are not wiped: sequential reads cannot reach them, but absolute gets
// can.
Framework::PoolRef<ByteBuf> ByteBuf::Acquire(int32_t capacity) {
    auto bb = Framework::ReferencePool::Acquire<ByteBuf>();
    bb->Clear();
    if (capacity > bb->m_Capacity) bb->Capacity(capacity);
    return bb;
}

// Grows and never shrinks; a smaller n leaves the buffer as it is. Growing also ends any sharing,
// because this buffer moves to a new array while its duplicates keep the old one.
ByteBuf& ByteBuf::Capacity(int32_t n) {
    if (n <= m_Capacity) return *this;
    auto grown = NewArray(n);
    // The whole old capacity is copied, not just the part up to the writer index, because the Set
    // methods may have stored bytes beyond it.
    if (m_Capacity > 0) std::memcpy(grown.get(), m_Data.get(), static_cast<size_t>(m_Capacity));
    m_Data = std::move(grown);
    m_Capacity = n;
    return *this;
}

// The sum is made in 64 bits so that it cannot wrap: with the writer at 2147483000, asking for
// 1000 more gives 2147484000 and throws. Growth is exact: with capacity 1024 and the writer at
// 1022, a 4-byte write makes the capacity 1026.
void ByteBuf::EnsureWritable(int64_t n) {
    int64_t need = int64_t(m_WriterIndex) + n;
    if (need > std::numeric_limits<int32_t>::max()) throw std::length_error("ByteBuf: more than 2^31-1 bytes");
    if (need > m_Capacity) Capacity(static_cast<int32_t>(need));
}

void ByteBuf::AppendRaw(const uint8_t* src, int32_t n) {
    // Returns before `src` is used, so an empty span with a null pointer is fine.
    if (n <= 0) return;
    EnsureWritable(n);
    std::memmove(m_Data.get() + m_WriterIndex, src, static_cast<size_t>(n));
    m_WriterIndex += n;
}

ByteBuf& ByteBuf::WriteByte(uint8_t value) {
    EnsureWritable(1);
    m_Data[static_cast<size_t>(m_WriterIndex++)] = value;
    return *this;
}
// The target pointer must be computed after EnsureWritable, since growing replaces the array. The
// other fixed-size writes follow the same order.
ByteBuf& ByteBuf::WriteInt(int32_t value) {
    EnsureWritable(4);
    PutBE32(m_Data.get() + m_WriterIndex, static_cast<uint32_t>(value));
    m_WriterIndex += 4;
    return *this;
}
ByteBuf& ByteBuf::WriteShort(int16_t value) {
    EnsureWritable(2);
    PutBE16(m_Data.get() + m_WriterIndex, static_cast<uint16_t>(value));
    m_WriterIndex += 2;
    return *this;
}
// The signed form passes its bits on unchanged: -2 is written as FE FF FF FF.
ByteBuf& ByteBuf::WriteIntLE(int32_t value) { return WriteUIntLE(static_cast<uint32_t>(value)); }
ByteBuf& ByteBuf::WriteUIntLE(uint32_t value) {
    EnsureWritable(4);
    PutLE32(m_Data.get() + m_WriterIndex, value);
    m_WriterIndex += 4;
    return *this;
}
ByteBuf& ByteBuf::WriteShortLE(int16_t value) { return WriteUShortLE(static_cast<uint16_t>(value)); }
ByteBuf& ByteBuf::WriteUShortLE(uint16_t value) {
    EnsureWritable(2);
    PutLE16(m_Data.get() + m_WriterIndex, value);
    m_WriterIndex += 2;
    return *this;
}

// The size is tested before it is narrowed to int32_t, where a larger value would change.
ByteBuf& ByteBuf::WriteBytes(std::span<const uint8_t> bytes) {
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("ByteBuf: more than 2^31-1 bytes");
    AppendRaw(bytes.data(), static_cast<int32_t>(bytes.size()));
    return *this;
}

// A length below 1 or an offset past the end writes nothing, while a valid offset with too long a
// length throws. For a 10-byte source, offset 11 is ignored, but offset 8 with length 3 throws
// because 2 bytes remain.
ByteBuf& ByteBuf::WriteBytes(std::span<const uint8_t> bytes, int32_t offset, int32_t length) {
    if (length < 1 || offset < 0 || static_cast<size_t>(offset) > bytes.size()) return *this;
    // Subtracting on the right avoids an offset + length sum that could overflow.
    if (static_cast<size_t>(length) > bytes.size() - static_cast<size_t>(offset))
        throw std::out_of_range("ByteBuf::WriteBytes: offset + length beyond the source");
    AppendRaw(bytes.data() + offset, length);
    return *this;
}

ByteBuf& ByteBuf::WriteBytes(ByteBuf& src) { return WriteBytes(src, src.ReadableBytes()); }

// Asking for more than `src` holds copies what is there. A buffer may be appended to itself: with
// 4 readable bytes at index 0, the copy goes to 4..7 and the reader moves to 4, leaving the copy
// readable.
ByteBuf& ByteBuf::WriteBytes(ByteBuf& src, int32_t length) {
    if (length < 1) return *this;
    if (length > src.ReadableBytes()) length = src.ReadableBytes();
    if (length < 1) return *this;
    int32_t from = src.m_ReaderIndex;
    EnsureWritable(length);  // may replace our array; for src == this read after growing
    std::memmove(m_Data.get() + m_WriterIndex, src.m_Data.get() + from, static_cast<size_t>(length));
    m_WriterIndex += length;
    src.m_ReaderIndex += length;
    return *this;
}

// The size is checked before anything is stored, so text that is too long leaves the buffer
// unchanged. "hi" becomes 00 02 68 69 in big-endian form; the bytes are copied as given, without
// checking that they are valid UTF-8.
ByteBuf& ByteBuf::WriteText(std::string_view text, bool littleEndian) {
    if (text.size() > 0xFFFF) throw std::length_error("ByteBuf: text longer than 65535 bytes");
    auto n = static_cast<uint16_t>(text.size());
    // Room for prefix and text is reserved together, so the array grows at most once and a failed
    // growth cannot leave a prefix without its text.
    EnsureWritable(2 + int64_t(n));
    if (littleEndian)
        PutLE16(m_Data.get() + m_WriterIndex, n);
    else
        PutBE16(m_Data.get() + m_WriterIndex, n);
    m_WriterIndex += 2;
    AppendRaw(reinterpret_cast<const uint8_t*>(text.data()), n);
    return *this;
}
ByteBuf& ByteBuf::WriteUTF8(std::string_view text) { return WriteText(text, false); }
ByteBuf& ByteBuf::WriteUTF8LE(std::string_view text) { return WriteText(text, true); }

// A result of 0 may be a stored zero or a lack of data; callers that must tell them apart check
// ReadableBytes first. The other numeric reads behave alike.
uint8_t ByteBuf::ReadByte() {
    if (ReadableBytes() < 1) return 0;
    return m_Data[static_cast<size_t>(m_ReaderIndex++)];
}
int32_t ByteBuf::ReadInt() {
    if (ReadableBytes() < 4) return 0;
    auto v = static_cast<int32_t>(GetBE32(m_Data.get() + m_ReaderIndex));
    m_ReaderIndex += 4;
    return v;
}
int16_t ByteBuf::ReadShort() {
    if (ReadableBytes() < 2) return 0;
    auto v = static_cast<int16_t>(GetBE16(m_Data.get() + m_ReaderIndex));
    m_ReaderIndex += 2;
    return v;
}
int32_t ByteBuf::ReadIntLE() { return static_cast<int32_t>(ReadUIntLE()); }
uint32_t ByteBuf::ReadUIntLE() {
    if (ReadableBytes() < 4) return 0;
    auto v = GetLE32(m_Data.get() + m_ReaderIndex);
    m_ReaderIndex += 4;
    return v;
}
int16_t ByteBuf::ReadShortLE() { return static_cast<int16_t>(ReadUShortLE()); }
uint16_t ByteBuf::ReadUShortLE() {
    if (ReadableBytes() < 2) return 0;
    auto v = GetLE16(m_Data.get() + m_ReaderIndex);
    m_ReaderIndex += 2;
    return v;
}

// The reader index moves only once the whole text is known to be present. A stored length of 0
// also returns "", but consumes its two prefix bytes.
std::string ByteBuf::ReadText(bool littleEndian) {
    if (ReadableBytes() < 2) return {};
    const uint8_t* p = m_Data.get() + m_ReaderIndex;
    int32_t n = littleEndian ? GetLE16(p) : GetBE16(p);
    if (ReadableBytes() - 2 < n) return {};
    std::string text(reinterpret_cast<const char*>(p + 2), static_cast<size_t>(n));
    m_ReaderIndex += 2 + n;
    return text;
}
std::string ByteBuf::ReadUTF8() { return ReadText(false); }
std::string ByteBuf::ReadUTF8LE() { return ReadText(true); }

// The bound is the capacity, not the writer index, so bytes that were never written, or are left
// from earlier use, can be returned.
uint8_t ByteBuf::GetByte(int32_t index) const { return InRange(index, 1) ? m_Data[static_cast<size_t>(index)] : 0; }
// All four bytes must fit: with capacity 1024 the last valid index is 1020.
int32_t ByteBuf::GetInt(int32_t index) const {
    return InRange(index, 4) ? static_cast<int32_t>(GetBE32(m_Data.get() + index)) : 0;
}
int32_t ByteBuf::GetIntLE(int32_t index) const { return static_cast<int32_t>(GetUIntLE(index)); }
uint32_t ByteBuf::GetUIntLE(int32_t index) const { return InRange(index, 4) ? GetLE32(m_Data.get() + index) : 0; }
int16_t ByteBuf::GetShort(int32_t index) const {
    return InRange(index, 2) ? static_cast<int16_t>(GetBE16(m_Data.get() + index)) : 0;
}
int16_t ByteBuf::GetShortLE(int32_t index) const {
    return InRange(index, 2) ? static_cast<int16_t>(GetLE16(m_Data.get() + index)) : 0;
}

// Storing beyond the writer index does not make the byte readable; the writer index has to be
// moved over it.
ByteBuf& ByteBuf::SetByte(int32_t index, uint8_t value) {
    if (InRange(index, 1)) m_Data[static_cast<size_t>(index)] = value;
    return *this;
}
ByteBuf& ByteBuf::SetInt(int32_t index, int32_t value) {
    if (InRange(index, 4)) PutBE32(m_Data.get() + index, static_cast<uint32_t>(value));
    return *this;
}
ByteBuf& ByteBuf::SetIntLE(int32_t index, int32_t value) { return SetUIntLE(index, static_cast<uint32_t>(value)); }
ByteBuf& ByteBuf::SetUIntLE(int32_t index, uint32_t value) {
    if (InRange(index, 4)) PutLE32(m_Data.get() + index, value);
    return *this;
}
ByteBuf& ByteBuf::SetShort(int32_t index, int16_t value) {
    if (InRange(index, 2)) PutBE16(m_Data.get() + index, static_cast<uint16_t>(value));
    return *this;
}
ByteBuf& ByteBuf::SetShortLE(int32_t index, int16_t value) {
    if (InRange(index, 2)) PutLE16(m_Data.get() + index, static_cast<uint16_t>(value));
    return *this;
}
// All or nothing: a span that would run past the capacity is dropped whole. Its size is compared
// before narrowing, so the cast below cannot change it.
ByteBuf& ByteBuf::SetBytes(int32_t index, std::span<const uint8_t> bytes) {
    if (bytes.size() > static_cast<size_t>(m_Capacity)) return *this;
    auto n = static_cast<int32_t>(bytes.size());
    if (n > 0 && InRange(index, n)) std::memmove(m_Data.get() + index, bytes.data(), bytes.size());
    return *this;
}

ByteBuf& ByteBuf::ReaderIndex(int32_t index) {
    if (index >= 0 && index <= m_WriterIndex) m_ReaderIndex = index;
    return *this;
}
// The writer cannot go below the reader, so moving both back takes ReaderIndex first or a single
// SetIndex.
ByteBuf& ByteBuf::WriterIndex(int32_t index) {
    if (index >= m_ReaderIndex && index <= m_Capacity) m_WriterIndex = index;
    return *this;
}
// Checks the two positions as a pair, which allows moves that single setters would refuse: from
// 0/4 to 10/20, ReaderIndex(10) on its own would be ignored because the writer is at 4.
ByteBuf& ByteBuf::SetIndex(int32_t reader, int32_t writer) {
    if (reader >= 0 && reader <= writer && writer <= m_Capacity) {
        m_ReaderIndex = reader;
        m_WriterIndex = writer;
    }
    return *this;
}
// Skipping more than is readable moves nothing, instead of stopping at the end.
ByteBuf& ByteBuf::SkipBytes(int32_t n) {
    if (n > 0 && n <= ReadableBytes()) m_ReaderIndex += n;
    return *this;
}
ByteBuf& ByteBuf::MarkReaderIndex() {
    m_MarkReader = m_ReaderIndex;
    return *this;
}
ByteBuf& ByteBuf::MarkWriterIndex() {
    m_MarkWriter = m_WriterIndex;
    return *this;
}
// Goes through the checked setter, so a mark that now lies beyond the writer index is ignored.
ByteBuf& ByteBuf::ResetReaderIndex() { return ReaderIndex(m_MarkReader); }
ByteBuf& ByteBuf::ResetWriterIndex() { return WriterIndex(m_MarkWriter); }

int32_t ByteBuf::MaxWritableBytes() const { return std::numeric_limits<int32_t>::max() - m_WriterIndex; }

std::span<const uint8_t> ByteBuf::Readable() const {
    return {m_Data.get() + m_ReaderIndex, static_cast<size_t>(ReadableBytes())};
}

void ByteBuf::Clear() {
    m_ReaderIndex = m_WriterIndex = m_MarkReader = m_MarkWriter = 0;
    // A cleared buffer is about to be refilled (often after a trip through the pool); if its array
    // is still shared with a duplicate, refilling it would overwrite the other buffer's bytes.
    if (m_Data.use_count() > 1) {
        // The replacement array is capped at DefaultCapacity: a shared 4096-byte buffer drops to
        // 1024, one of 200 stays at 200.
        m_Capacity = m_Capacity < DefaultCapacity ? m_Capacity : DefaultCapacity;
        m_Data = NewArray(m_Capacity);
    }
}

// Copies the full capacity, so absolute gets beyond the writer index give the same bytes in the
// copy. The marks are carried over too.
Framework::PoolRef<ByteBuf> ByteBuf::Copy() const {
    auto copy = Framework::ReferencePool::Acquire<ByteBuf>();
    auto array = NewArray(m_Capacity);
    if (m_Capacity > 0) std::memcpy(array.get(), m_Data.get(), static_cast<size_t>(m_Capacity));
    copy->m_Data = std::move(array);
    copy->m_Capacity = m_Capacity;
    copy->m_ReaderIndex = m_ReaderIndex;
    copy->m_WriterIndex = m_WriterIndex;
    copy->m_MarkReader = m_MarkReader;
    copy->m_MarkWriter = m_MarkWriter;
    return copy;
}

// The indices are copied and move independently from then on. Once either buffer grows, its later
// writes no longer show in the other.
Framework::PoolRef<ByteBuf> ByteBuf::Duplicate() const {
    auto dup = Framework::ReferencePool::Acquire<ByteBuf>();
    dup->m_Data = m_Data;
    dup->m_Capacity = m_Capacity;
    dup->m_ReaderIndex = m_ReaderIndex;
    dup->m_WriterIndex = m_WriterIndex;
    dup->m_MarkReader = m_MarkReader;
    dup->m_MarkWriter = m_MarkWriter;
    return dup;
}

}  // namespace Vesk
