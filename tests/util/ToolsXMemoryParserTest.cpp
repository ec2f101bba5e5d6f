/*
 * Checks that XMemoryParser gives back by index the records that lie one after another in a block
 * of bytes. Table builds such blocks, and the parser is used in two forms: one that takes over a
 * byte vector and one that looks at memory through a span. The tests then cover the limits of
 * index and block size, and how long the bytes stay readable in each form.
 */
#include <gtest/gtest.h>

#include "util/Tools.h"
#include "util/XMemoryParser.h"

namespace Vesk {
namespace {

// Fields that usually take 11 bytes in a 12-byte struct; the three record types differ in size and
// alignment, so a wrong stride shows up.
struct Monster {
    int32_t id;
    float hp;
    uint16_t level;
    uint8_t flags;
    friend bool operator==(const Monster&, const Monster&) = default;
};
struct Drop {
    uint64_t item;
    double chance;
    char name[5];
    friend bool operator==(const Drop&, const Drop&) = default;
};
struct Packed {
    uint8_t a;
    friend bool operator==(const Packed&, const Packed&) = default;
};

// Writes `records` back to back with StructToBytes, as a table file would hold them.
template <class T>
std::vector<uint8_t> Table(const std::vector<T>& records) {
    std::vector<uint8_t> out;
    for (const T& r : records) {
        auto b = Tools::StructToBytes(r);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

template <class T>
void ExpectRoundTrip(const std::vector<T>& records) {
    const XMemoryParser<T> owned(Table(records), static_cast<int32_t>(records.size()));
    // The borrowing parser does not keep these bytes alive, so they need a name and must outlive
    // it.
    const auto bytes = Table(records);
    const XMemoryParser<T> borrowed(std::span<const uint8_t>(bytes), static_cast<int32_t>(records.size()));
    ASSERT_EQ(owned.MaxCount, static_cast<int32_t>(records.size()));
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(owned[static_cast<int32_t>(i)], records[i]) << i;
        EXPECT_EQ(borrowed[static_cast<int32_t>(i)], records[i]) << i;
    }
}

TEST(XMemoryParserTest, RecordsRoundTripForSeveralLayouts) {
    ExpectRoundTrip(std::vector<Monster>{{1, 10.5f, 3, 0x80}, {-2, -0.0f, 65535, 0}, {INT32_MAX, 1e30f, 1, 7}});
    ExpectRoundTrip(std::vector<Drop>{{~0ull, 0.25, "gem"}, {0, -1.0, "axe1"}});
    ExpectRoundTrip(std::vector<Packed>{{1}, {2}, {255}});
    ExpectRoundTrip(std::vector<Monster>{{5, 1, 1, 1}});
    // A count of zero is valid to construct, and then even index 0 is out of range.
    const XMemoryParser<Monster> none(std::vector<uint8_t>{}, 0);
    EXPECT_THROW(none[0], std::out_of_range);
}

TEST(XMemoryParserTest, ReadsAreBoundsChecked) {
    const std::vector<Monster> records{{1, 1, 1, 1}, {2, 2, 2, 2}};
    const XMemoryParser<Monster> view(Table(records), 2);
    for (int32_t bad : {-1, 2, INT32_MAX, INT32_MIN}) EXPECT_THROW(view[bad], std::out_of_range) << bad;
    // A block shorter than MaxCount records is refused up front, in both forms.
    auto bytes = Table(records);
    // Three records need 3 * sizeof(Monster) bytes and the block holds two, so construction fails
    // before an index is ever used.
    EXPECT_THROW(XMemoryParser<Monster>(bytes, 3), std::invalid_argument);
    bytes.pop_back();
    EXPECT_THROW(XMemoryParser<Monster>(std::span<const uint8_t>(bytes), 2), std::invalid_argument);
    EXPECT_THROW(XMemoryParser<Monster>(bytes, -1), std::invalid_argument);
    // Spare bytes after the records are allowed and never read.
    bytes.resize(bytes.size() + 100, 0xEE);
    EXPECT_EQ(XMemoryParser<Monster>(bytes, 2)[1], records[1]);
}

TEST(XMemoryParserTest, BorrowedMemoryIsReadAtEachIndexing) {
    std::vector<Monster> live{{1, 1, 1, 1}, {2, 2, 2, 2}};
    // The span points into the vector's storage, so the vector must not grow while the view is in
    // use.
    const XMemoryParser<Monster> view(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(live.data()), live.size() * sizeof(Monster)), 2);
    EXPECT_EQ(view[1].id, 2);
    live[1].id = 99;  // no snapshot was taken
    EXPECT_EQ(view[1].id, 99);
}

TEST(XMemoryParserTest, OwnedBytesLiveAsLongAsAnyCopyAndReleaseIsIdempotent) {
    std::vector<Monster> records{{7, 7, 7, 7}};
    XMemoryParser<Monster> view(Table(records), 1);
    const uint8_t* where = view.SourceBytesPtr;
    // The copy shares the bytes with the original. Releasing the original, even twice, drops just
    // its own hold.
    XMemoryParser<Monster> copy = view;
    view.Release();
    view.Release();
    EXPECT_THROW(view[0], std::logic_error);
    EXPECT_EQ(copy.SourceBytesPtr, where);  // the bytes did not move
    EXPECT_EQ(copy[0], records[0]);
}

}  // namespace
}  // namespace Vesk
