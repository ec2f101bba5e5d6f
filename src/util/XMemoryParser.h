#pragma once
// A read-only view of `MaxCount` fixed-layout records of type T stored back to back in their
// native layout (what Tools::StructToBytes writes): record i is the sizeof(T) bytes at
// i * sizeof(T). Indexing copies one record out; nothing is copied when the view is made.
//
// The view either keeps a byte array alive for as long as it exists (the owning form), or reads
// memory that somebody else owns and keeps valid (the borrowing form, which sees whatever is
// there at the time of each read). Both know the length of their block: a block shorter than
// MaxCount records is refused when the view is made, and an index outside 0 … MaxCount − 1 is
// refused when it is read, so the view never reads past its block.
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace Vesk {

template <class T>
class XMemoryParser {
    static_assert(std::is_trivially_copyable_v<T> && std::is_default_constructible_v<T>,
                  "records are read by copying their native bytes");

public:
    // The owning form: `bytes` stays alive and in place until the view (and its copies) are gone.
    XMemoryParser(std::vector<uint8_t> bytes, int32_t maxCount)
        : MaxCount(maxCount), SourceBytes(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))) {
        SourceBytesPtr = SourceBytes->data();
        Check(SourceBytes->size());
    }
    // The borrowing form over memory of `block.size()` bytes that the caller owns.
    XMemoryParser(std::span<const uint8_t> block, int32_t maxCount) : MaxCount(maxCount), SourceBytesPtr(block.data()) {
        Check(block.size());
    }

    // A copy of record `index`.
    T operator[](int32_t index) const {
        if (index < 0 || index >= MaxCount)
            throw std::out_of_range("XMemoryParser: record " + std::to_string(index) + " of " +
                                    std::to_string(MaxCount));
        if (!SourceBytesPtr) throw std::logic_error("XMemoryParser: the view has been released");
        T record;
        std::memcpy(&record, SourceBytesPtr + static_cast<size_t>(index) * sizeof(T), sizeof(T));
        return record;
    }

    // Lets go of the owned bytes (if any); later reads are errors. Harmless to repeat.
    void Release() {
        SourceBytes.reset();
        SourceBytesPtr = nullptr;
    }

    int32_t MaxCount;
    // The owned bytes, shared by copies of the view; null in the borrowing form.
    std::shared_ptr<const std::vector<uint8_t>> SourceBytes;
    // Start of record 0.
    const uint8_t* SourceBytesPtr = nullptr;

private:
    void Check(size_t blockSize) const {
        if (MaxCount < 0) throw std::invalid_argument("XMemoryParser: negative record count");
        const size_t need = static_cast<size_t>(MaxCount) * sizeof(T);
        if (blockSize < need)
            throw std::invalid_argument("XMemoryParser: " + std::to_string(MaxCount) + " records of " +
                                        std::to_string(sizeof(T)) + " bytes need " + std::to_string(need) +
                                        " bytes, the block has " + std::to_string(blockSize));
        if (need > 0 && !SourceBytesPtr) throw std::invalid_argument("XMemoryParser: null block");
    }
};

}  // namespace Vesk
