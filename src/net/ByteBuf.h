#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "framework/ReferencePool.h"

namespace Vesk {

// Growable byte buffer with separate read and write positions.
// Invariant: 0 <= readerIndex <= writerIndex <= capacity. Pooled: returning a buffer to the
// reference pool clears its indices and keeps its array, so a recycled buffer rarely allocates.
// Writes grow the array to exactly what they need; callers that append in small pieces should
// size the buffer first with Capacity(n). Not thread-safe: one owner at a time.
class ByteBuf : public Framework::IReference {
public:
    static constexpr int32_t DefaultCapacity = 1024;

    ByteBuf();
    explicit ByteBuf(int32_t capacity);
    // Wraps `bytes` (of `length` bytes) without copying: readerIndex 0, writerIndex = length.
    ByteBuf(std::shared_ptr<uint8_t[]> bytes, int32_t length);
    // Copies `bytes` into a buffer of exactly that capacity, all readable.
    explicit ByteBuf(std::span<const uint8_t> bytes);
    ByteBuf(ByteBuf&& other) noexcept;
    ByteBuf& operator=(ByteBuf&& other) noexcept;
    // Copies are explicit (Copy / Duplicate) so a pooled record is never cloned by accident.
    ByteBuf(const ByteBuf&) = delete;
    ByteBuf& operator=(const ByteBuf&) = delete;

    // A pooled buffer, cleared, with at least `capacity` bytes.
    static Framework::PoolRef<ByteBuf> Acquire(int32_t capacity = 0);

    // capacity
    int32_t Capacity() const { return m_Capacity; }
    ByteBuf& Capacity(int32_t n);

    // writes (append at writerIndex, growing first)
    ByteBuf& WriteByte(uint8_t value);
    ByteBuf& WriteInt(int32_t value);
    ByteBuf& WriteShort(int16_t value);
    ByteBuf& WriteIntLE(int32_t value);
    ByteBuf& WriteUIntLE(uint32_t value);
    ByteBuf& WriteShortLE(int16_t value);
    ByteBuf& WriteUShortLE(uint16_t value);
    ByteBuf& WriteBytes(std::span<const uint8_t> bytes);
    ByteBuf& WriteBytes(std::span<const uint8_t> bytes, int32_t offset, int32_t length);
    // Consumes the readable bytes of `src` (all, or at most `length`).
    ByteBuf& WriteBytes(ByteBuf& src);
    ByteBuf& WriteBytes(ByteBuf& src, int32_t length);
    // 16-bit length (big-endian / little-endian) then the UTF-8 bytes; longer than 65535 bytes throws.
    ByteBuf& WriteUTF8(std::string_view text);
    ByteBuf& WriteUTF8LE(std::string_view text);

    // reads (at readerIndex; a numeric read with too few readable bytes returns 0 and stays put)
    uint8_t ReadByte();
    int32_t ReadInt();
    int16_t ReadShort();
    int32_t ReadIntLE();
    uint32_t ReadUIntLE();
    int16_t ReadShortLE();
    uint16_t ReadUShortLE();
    // A text whose length field claims more than is readable returns "" and stays put.
    std::string ReadUTF8();
    std::string ReadUTF8LE();

    // absolute access (indices unchanged; out of the capacity: gets return 0, sets do nothing)
    uint8_t GetByte(int32_t index) const;
    int32_t GetInt(int32_t index) const;
    int32_t GetIntLE(int32_t index) const;
    uint32_t GetUIntLE(int32_t index) const;
    int16_t GetShort(int32_t index) const;
    int16_t GetShortLE(int32_t index) const;
    ByteBuf& SetByte(int32_t index, uint8_t value);
    ByteBuf& SetInt(int32_t index, int32_t value);
    ByteBuf& SetIntLE(int32_t index, int32_t value);
    ByteBuf& SetUIntLE(int32_t index, uint32_t value);
    ByteBuf& SetShort(int32_t index, int16_t value);
    ByteBuf& SetShortLE(int32_t index, int16_t value);
    ByteBuf& SetBytes(int32_t index, std::span<const uint8_t> bytes);

    // indices (a change that would break the invariant does nothing)
    int32_t ReaderIndex() const { return m_ReaderIndex; }
    ByteBuf& ReaderIndex(int32_t index);
    int32_t WriterIndex() const { return m_WriterIndex; }
    ByteBuf& WriterIndex(int32_t index);
    ByteBuf& SetIndex(int32_t reader, int32_t writer);
    ByteBuf& SkipBytes(int32_t n);
    ByteBuf& MarkReaderIndex();
    ByteBuf& MarkWriterIndex();
    ByteBuf& ResetReaderIndex();
    ByteBuf& ResetWriterIndex();
    int32_t ReadableBytes() const { return m_WriterIndex - m_ReaderIndex; }
    int32_t WritableBytes() const { return m_Capacity - m_WriterIndex; }
    // How much more can be written before the int32 index limit (the array grows on demand).
    int32_t MaxWritableBytes() const;
    uint8_t* GetRaw() { return m_Data.get(); }
    const uint8_t* GetRaw() const { return m_Data.get(); }
    // The readable bytes as a view (valid until the next write that grows the array).
    std::span<const uint8_t> Readable() const;
    // Zeroes all four indices; keeps the array unless a duplicate still shares it (then this buffer
    // takes a fresh array, so refilling it cannot overwrite the duplicate's bytes).
    void Clear() override;

    // copies: Copy owns a fresh array; Duplicate shares this array (its writes show here)
    Framework::PoolRef<ByteBuf> Copy() const;
    Framework::PoolRef<ByteBuf> Duplicate() const;

private:
    void EnsureWritable(int64_t n);
    void AppendRaw(const uint8_t* src, int32_t n);
    bool InRange(int32_t index, int32_t size) const {
        return index >= 0 && size <= m_Capacity && index <= m_Capacity - size;
    }
    std::string ReadText(bool littleEndian);
    ByteBuf& WriteText(std::string_view text, bool littleEndian);

    std::shared_ptr<uint8_t[]> m_Data;
    int32_t m_Capacity = 0;
    int32_t m_ReaderIndex = 0;
    int32_t m_WriterIndex = 0;
    int32_t m_MarkReader = 0;
    int32_t m_MarkWriter = 0;
};

}  // namespace Vesk
