/*
 * Checks a byte buffer that keeps separate reader and writer indices over a growable array. Writes
 * append at the writer index, reads consume from the reader index, and absolute gets and sets
 * address a position without moving either. The number types share one parameterised test fed by a
 * table of lambdas; the other tests chain calls on small buffers and compare indices, capacity and
 * contents. Out-of-range positions are expected to be ignored or answered with 0, while a bad
 * source range or an oversized text throws. The last tests cover array sharing and the reference
 * pool.
 */
#include <functional>
#include <gtest/gtest.h>

#include "KcpTestLink.h"
#include "net/ByteBuf.h"

namespace Vesk::Test {
namespace {

struct NumberCase {
    const char* name;
    std::function<void(ByteBuf&)> write;
    Bytes image;                                 // the bytes on the wire
    std::function<int64_t(ByteBuf&)> read;       // reads one value back
    std::function<int64_t(const ByteBuf&)> get;  // the same at index 0
    // Wide enough for signed and unsigned results alike: 0xFEDCBA98 stays 4275878552 here, whereas
    // an int32_t would turn it negative and hide a sign error.
    int64_t value;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NumberCase; without it a failing case prints as raw bytes.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class ByteBufNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ByteBufNumberTest, WriteImageReadBackAndShortRead) {
    const NumberCase& c = GetParam();
    // Capacity 0 forces the very first write to grow the array, which is what the exact-capacity
    // check below depends on.
    ByteBuf bb(0);
    c.write(bb);
    EXPECT_EQ(ToBytes(bb), c.image);
    EXPECT_EQ(bb.Capacity(), static_cast<int32_t>(c.image.size())) << "writes grow to exactly what they need";
    // The absolute get runs before the read, so the reader index check that follows proves that
    // looking at a value consumes nothing.
    EXPECT_EQ(c.get(bb), c.value);
    EXPECT_EQ(bb.ReaderIndex(), 0);
    EXPECT_EQ(c.read(bb), c.value);
    EXPECT_EQ(bb.ReadableBytes(), 0);

    // One byte short: 0, and the reader stays put.
    ByteBuf shortBuf{std::span<const uint8_t>(c.image.data(), c.image.size() - 1)};
    // No case uses 0 as its value, so a 0 here can only mean a refused read. For the one-byte case
    // the short buffer is empty.
    EXPECT_EQ(c.read(shortBuf), 0);
    EXPECT_EQ(shortBuf.ReaderIndex(), 0);
    // An absolute get that reaches past the capacity gives 0.
    EXPECT_EQ(c.get(shortBuf), 0);
}

// Values are picked to expose sign and byte order mistakes: -300 is 0xFED4 and so travels as D4 FE
// in little-endian. The UShortLE row casts its get to uint16_t because GetShortLE is signed and
// would give -16657 for 0xBEEF.
INSTANTIATE_TEST_SUITE_P(Numbers, ByteBufNumberTest,
                         ::testing::Values(NumberCase{"Int",
                                                      [](ByteBuf& b) { b.WriteInt(-2023406815); },
                                                      {0x87, 0x65, 0x43, 0x21},
                                                      [](ByteBuf& b) { return int64_t(b.ReadInt()); },
                                                      [](const ByteBuf& b) { return int64_t(b.GetInt(0)); },
                                                      -2023406815},
                                           NumberCase{"Short",
                                                      [](ByteBuf& b) { b.WriteShort(-2); },
                                                      {0xFF, 0xFE},
                                                      [](ByteBuf& b) { return int64_t(b.ReadShort()); },
                                                      [](const ByteBuf& b) { return int64_t(b.GetShort(0)); },
                                                      -2},
                                           NumberCase{"IntLE",
                                                      [](ByteBuf& b) { b.WriteIntLE(0x12345678); },
                                                      {0x78, 0x56, 0x34, 0x12},
                                                      [](ByteBuf& b) { return int64_t(b.ReadIntLE()); },
                                                      [](const ByteBuf& b) { return int64_t(b.GetIntLE(0)); },
                                                      0x12345678},
                                           NumberCase{"UIntLE",
                                                      [](ByteBuf& b) { b.WriteUIntLE(0xFEDCBA98u); },
                                                      {0x98, 0xBA, 0xDC, 0xFE},
                                                      [](ByteBuf& b) { return int64_t(b.ReadUIntLE()); },
                                                      [](const ByteBuf& b) { return int64_t(b.GetUIntLE(0)); },
                                                      0xFEDCBA98u},
                                           NumberCase{"ShortLE",
                                                      [](ByteBuf& b) { b.WriteShortLE(-300); },
                                                      {0xD4, 0xFE},
                                                      [](ByteBuf& b) { return int64_t(b.ReadShortLE()); },
                                                      [](const ByteBuf& b) { return int64_t(b.GetShortLE(0)); },
                                                      -300},
                                           NumberCase{
                                               "UShortLE",
                                               [](ByteBuf& b) { b.WriteUShortLE(0xBEEF); },
                                               {0xEF, 0xBE},
                                               [](ByteBuf& b) { return int64_t(b.ReadUShortLE()); },
                                               [](const ByteBuf& b) { return int64_t(uint16_t(b.GetShortLE(0))); },
                                               0xBEEF},
                                           NumberCase{"Byte",
                                                      [](ByteBuf& b) { b.WriteByte(0xA5); },
                                                      {0xA5},
                                                      [](ByteBuf& b) { return int64_t(b.ReadByte()); },
                                                      [](const ByteBuf& b) { return int64_t(b.GetByte(0)); },
                                                      0xA5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ByteBufTest, SetsAtAnIndexWithinTheCapacityOnly) {
    ByteBuf bb(6);
    bb.SetInt(0, 0x01020304).SetShortLE(4, 0x0605);
    EXPECT_EQ(bb.WriterIndex(), 0) << "sets leave the indices alone";
    // The sets left the writer at 0, so nothing is readable yet; moving it to 6 makes the six
    // bytes visible to ToBytes.
    bb.WriterIndex(6);
    EXPECT_EQ(ToBytes(bb), (Bytes{1, 2, 3, 4, 5, 6}));
    // Each call misses by its own edge: the int at 3 would need bytes 3 to 6 of a buffer ending at
    // 5, the short at 5 needs byte 6, and three bytes from 4 end one too far. A set that does not
    // fit must write no part of itself.
    bb.SetIntLE(3, 7).SetByte(6, 9).SetByte(-1, 9).SetShort(5, 1).SetUIntLE(-4, 1).SetBytes(4, Bytes{8, 8, 8});
    EXPECT_EQ(ToBytes(bb), (Bytes{1, 2, 3, 4, 5, 6})) << "sets that would leave the capacity do nothing";
    bb.SetBytes(4, Bytes{8, 9}).SetIntLE(0, 0x0A0B0C0D);
    EXPECT_EQ(ToBytes(bb), (Bytes{0x0D, 0x0C, 0x0B, 0x0A, 8, 9}));
    EXPECT_EQ(bb.GetByte(6), 0);
    EXPECT_EQ(bb.GetByte(-1), 0);
    // Bytes 3 to 5 hold 0x0A, 8 and 9, so a get that returned the part inside the buffer would not
    // give 0.
    EXPECT_EQ(bb.GetInt(3), 0);
}

TEST(ByteBufTest, CapacityGrowsExactlyAndNeverShrinks) {
    ByteBuf bb(4);
    bb.WriteInt(7);
    bb.Capacity(2);
    EXPECT_EQ(bb.Capacity(), 4);
    bb.Capacity(100);
    EXPECT_EQ(bb.Capacity(), 100);
    EXPECT_EQ(bb.ReadInt(), 7) << "growing keeps the contents";
    // The writer stands at 4, so 120 more bytes need exactly 124. The four bytes already read are
    // not reclaimed, and growth is not rounded up or doubled.
    bb.WriteBytes(Bytes(120, 1));
    EXPECT_EQ(bb.Capacity(), 124);
    EXPECT_EQ(ByteBuf().Capacity(), ByteBuf::DefaultCapacity);
}

TEST(ByteBufTest, WrapsAnArrayWithoutCopying) {
    std::shared_ptr<uint8_t[]> array(new uint8_t[3]{1, 2, 3});
    ByteBuf bb(array, 3);
    EXPECT_EQ(bb.ReaderIndex(), 0);
    EXPECT_EQ(bb.WriterIndex(), 3);
    EXPECT_EQ(bb.GetRaw(), array.get());
    bb.SetByte(0, 9);
    EXPECT_EQ(array[0], 9);
}

TEST(ByteBufTest, WritesFromAnotherBufferConsumeIt) {
    // The temporary Bytes is gone after this statement, so the rest of the test relies on the span
    // constructor copying its input.
    ByteBuf src{std::span<const uint8_t>(Bytes{1, 2, 3, 4, 5})};
    ByteBuf dst(0);
    dst.WriteBytes(src, 2);
    EXPECT_EQ(src.ReadableBytes(), 3);
    dst.WriteBytes(src, 0).WriteBytes(src, -1);
    EXPECT_EQ(src.ReadableBytes(), 3) << "a length below 1 writes nothing";
    dst.WriteBytes(src, 100);
    EXPECT_EQ(src.ReadableBytes(), 0) << "more than readable takes what there is";
    EXPECT_EQ(ToBytes(dst), (Bytes{1, 2, 3, 4, 5}));
    // Appending a buffer to itself doubles its readable bytes.
    dst.WriteBytes(dst);
    // Source and destination are the same object here: the read side moves from 0 to 5 while the
    // write side moves from 5 to 10, leaving 5 readable. The array also has to grow from 5 to 10
    // without losing the bytes being copied.
    EXPECT_EQ(dst.ReadableBytes(), 5);
    EXPECT_EQ(dst.Capacity(), 10);
    dst.ReaderIndex(0);
    EXPECT_EQ(ToBytes(dst), (Bytes{1, 2, 3, 4, 5, 1, 2, 3, 4, 5}));
}

TEST(ByteBufTest, WriteBytesWithOffsetAndLength) {
    const Bytes source = {1, 2, 3, 4, 5};
    ByteBuf bb(0);
    bb.WriteBytes(source, 1, 3).WriteBytes(source, 0, 0).WriteBytes(source, 2, -1);
    EXPECT_EQ(ToBytes(bb), (Bytes{2, 3, 4}));
    // Offset 3 plus length 3 ends at 6 in a source of 5. Unlike the indexed sets, this is reported
    // by an exception.
    EXPECT_THROW(bb.WriteBytes(source, 3, 3), std::out_of_range);
}

TEST(ByteBufTest, Utf8TextsCarryTheirLength) {
    const std::string text = "héllo wörld";  // multi-byte UTF-8
    ByteBuf bb(0);
    bb.WriteUTF8(text).WriteUTF8LE(text).WriteUTF8("");
    // The prefix counts bytes, not characters: 11 characters with two of them two bytes long give
    // 13. The first text fills indices 0 to 14, so the little-endian prefix of the second starts
    // at 2 + 13 = 15, low byte first.
    auto n = static_cast<uint8_t>(text.size());
    EXPECT_EQ(bb.GetByte(0), 0);
    EXPECT_EQ(bb.GetByte(1), n);
    EXPECT_EQ(bb.GetByte(2 + n), n);
    EXPECT_EQ(bb.GetByte(3 + n), 0);
    EXPECT_EQ(bb.ReadUTF8(), text);
    EXPECT_EQ(bb.ReadUTF8LE(), text);
    EXPECT_EQ(bb.ReadUTF8(), "");
    EXPECT_EQ(bb.ReadableBytes(), 0);

    ByteBuf truncated{std::span<const uint8_t>(Bytes{0, 5, 'a', 'b'})};
    EXPECT_EQ(truncated.ReadUTF8(), "");
    EXPECT_EQ(truncated.ReaderIndex(), 0) << "a text longer than what is readable is not read";
    // The length prefix has 16 bits, so 65535 bytes is the most it can describe.
    EXPECT_THROW(bb.WriteUTF8(std::string(70000, 'x')), std::length_error);
}

TEST(ByteBufTest, IndexChangesThatBreakTheInvariantDoNothing) {
    // The rule kept throughout is 0 <= reader <= writer <= capacity. A call that would break it is
    // dropped whole, not clamped to the nearest legal index.
    ByteBuf bb(10);
    bb.WriteInt(1).WriteInt(2);
    bb.ReaderIndex(9);
    EXPECT_EQ(bb.ReaderIndex(), 0);
    bb.ReaderIndex(-1);
    EXPECT_EQ(bb.ReaderIndex(), 0);
    bb.WriterIndex(11);
    EXPECT_EQ(bb.WriterIndex(), 8);
    // Three separate violations: reader above writer, negative reader, and writer above the
    // capacity of 10. Neither index may change even when one of the pair would be legal by itself.
    bb.SetIndex(5, 4).SetIndex(-1, 3).SetIndex(2, 11);
    EXPECT_EQ(bb.ReaderIndex(), 0);
    EXPECT_EQ(bb.WriterIndex(), 8);
    bb.SetIndex(2, 10);
    EXPECT_EQ(bb.ReadableBytes(), 8);
    EXPECT_EQ(bb.WritableBytes(), 0);
    bb.WriterIndex(1);
    EXPECT_EQ(bb.WriterIndex(), 10) << "the writer cannot pass below the reader";
    // Only 8 bytes are readable, so skipping 9 is refused instead of stopping at the end.
    bb.SkipBytes(9).SkipBytes(-1);
    EXPECT_EQ(bb.ReaderIndex(), 2);
    bb.SkipBytes(3).MarkReaderIndex().SkipBytes(2);
    EXPECT_EQ(bb.ReaderIndex(), 7);
    bb.ResetReaderIndex();
    EXPECT_EQ(bb.ReaderIndex(), 5);
    bb.MarkWriterIndex().WriterIndex(6);
    bb.ResetWriterIndex();
    EXPECT_EQ(bb.WriterIndex(), 10);
    // Measured against the int32_t maximum, not the present capacity: WritableBytes is 0 at this
    // point, yet the buffer could still grow.
    EXPECT_EQ(bb.MaxWritableBytes(), 0x7FFFFFFF - 10);
    bb.Clear();
    EXPECT_EQ(bb.ReaderIndex(), 0);
    EXPECT_EQ(bb.WriterIndex(), 0);
    EXPECT_EQ(bb.Capacity(), 10);
    bb.ResetReaderIndex();
    EXPECT_EQ(bb.ReaderIndex(), 0) << "Clear also resets the marks";
}

TEST(ByteBufTest, CopyOwnsItsArrayDuplicateSharesIt) {
    ByteBuf bb(8);
    // Reading one byte leaves the reader at 1, so the checks can tell whether the copies keep the
    // indices or start again from 0.
    bb.WriteInt(0x11223344).ReadByte();
    auto copy = bb.Copy();
    auto dup = bb.Duplicate();
    for (ByteBuf* b : {copy.get(), dup.get()}) {
        EXPECT_EQ(b->ReaderIndex(), 1);
        EXPECT_EQ(b->WriterIndex(), 4);
        EXPECT_EQ(b->Capacity(), 8);
    }
    bb.SetByte(1, 0x99);
    EXPECT_EQ(copy->GetByte(1), 0x22);
    EXPECT_EQ(dup->GetByte(1), 0x99);
    dup->ReadByte();
    EXPECT_EQ(bb.ReaderIndex(), 1) << "indices are the duplicate's own";
}

// A duplicate that goes back to the pool must not hand the shared array to its next user.
TEST(ByteBufTest, PooledDuplicateDoesNotOverwriteTheOriginal) {
    ByteBuf original{std::span<const uint8_t>(Bytes{1, 2, 3, 4})};
    {
        auto dup = original.Duplicate();
        EXPECT_EQ(dup->GetRaw(), original.GetRaw());
    }  // back to the pool
    // Each handle is returned at the end of its round, so the former duplicate can come up again.
    // Had it kept the shared array, WriteInt(-1) would turn the original's four bytes into 0xFF.
    for (int i = 0; i < 4; ++i) {
        auto reused = ByteBuf::Acquire();
        reused->WriteInt(-1);
        EXPECT_EQ(reused->ReaderIndex(), 0);
    }
    EXPECT_EQ(ToBytes(original), (Bytes{1, 2, 3, 4}));
}

TEST(ByteBufTest, ReturningToThePoolClearsAndKeepsTheArray) {
    auto& pool = Framework::ReferencePool::Collection<ByteBuf>();
    // Buffers left by earlier tests would upset the count of 1 below and could be handed out in
    // place of the one returned here.
    pool.RemoveAll();
    const uint8_t* array = nullptr;
    {
        auto bb = ByteBuf::Acquire(4096);
        bb->WriteInt(5).ReadByte();
        bb->MarkReaderIndex();
        array = bb->GetRaw();
    }
    EXPECT_EQ(pool.UnusedCount(), 1u);
    // No size is requested, so a capacity of 4096 can only come from the recycled array.
    auto again = ByteBuf::Acquire();
    EXPECT_EQ(again->GetRaw(), array);
    EXPECT_EQ(again->Capacity(), 4096);
    EXPECT_EQ(again->ReaderIndex(), 0);
    EXPECT_EQ(again->WriterIndex(), 0);
    again->ResetReaderIndex();
    EXPECT_EQ(again->ReaderIndex(), 0);
}

}  // namespace
}  // namespace Vesk::Test
