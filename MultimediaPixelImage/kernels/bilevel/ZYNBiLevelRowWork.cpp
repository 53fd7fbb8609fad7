// BiLevelRowWork: one bilevel row taken from its code into bits and back,
// and the splice of a range of bits from one packed row into another.
#include "bilevel/ZYNBiLevelRowWork.h"

#include "CCITT.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <new>

namespace
{
// The `take` bits (1 to 8) at bit `pos` of a packed row, right-aligned.  The
// window reads the byte after the one holding `pos`: the packed row's spare
// byte keeps that read inside the buffer at the row's end.
inline unsigned int GetBits(const unsigned char *row, size_t pos, unsigned int take)
{
    const size_t byte = pos >> 3;
    const unsigned int window = (static_cast<unsigned int>(row[byte]) << 8) | row[byte + 1];
    return (window >> (16 - (pos & 7) - take)) & ((1u << take) - 1);
}

// Writes the `take` right-aligned bits of `bits` at bit `pos`; the range must
// lie within one byte.  The other bits of that byte stay.
inline void PutBits(unsigned char *row, size_t pos, unsigned int bits, unsigned int take)
{
    const unsigned int shift = 8 - static_cast<unsigned int>(pos & 7) - take;
    const unsigned int mask = ((1u << take) - 1) << shift;
    unsigned char &byte = row[pos >> 3];
    byte = static_cast<unsigned char>((byte & ~mask) | ((bits << shift) & mask));
}
} // namespace

BiLevelRowWork::BiLevelRowWork(int width)
    : width(width < 0 ? 0 : width), encodedLength(0), borrowed(1), encoded(nullptr),
      packedBytes(this->width / 8 + (this->width % 8 != 0)), packed(nullptr)
{
}

BiLevelRowWork::~BiLevelRowWork() { Release(); }

void BiLevelRowWork::Borrow(const unsigned char *bytes, int length)
{
    if (!borrowed) delete[] encoded;
    // Borrowed bytes are only ever read.
    encoded = const_cast<unsigned char *>(bytes);
    encodedLength = bytes && length > 0 ? length : 0;
    borrowed = 1;
}

bool BiLevelRowWork::AllocatePacked()
{
    if (!packed) packed = new (std::nothrow) unsigned char[static_cast<size_t>(packedBytes) + 1];
    return packed != nullptr;
}

bool BiLevelRowWork::Unpack()
{
    if (!packed) return false;
    std::memset(packed, 0, static_cast<size_t>(packedBytes) + 1);
    if (encoded && encodedLength > 0)
        CCITT::decode(packed, encoded, static_cast<unsigned int>(encodedLength), static_cast<unsigned int>(width));
    return true;
}

unsigned char *BiLevelRowWork::AdoptCodedRow(unsigned char *coded, unsigned int length)
{
    if (!coded) return nullptr;
    unsigned char *string = length > 0 ? new (std::nothrow) unsigned char[length] : nullptr;
    if (string) std::memcpy(string, coded, length);
    ::operator delete(coded);
    return string;
}

bool BiLevelRowWork::Pack()
{
    if (!packed) return false;
    unsigned char *coded = nullptr;
    const unsigned int length = CCITT::encode(coded, packed, static_cast<unsigned int>(width));
    unsigned char *string =
        length <= static_cast<unsigned int>(INT_MAX) ? AdoptCodedRow(coded, length) : nullptr;
    if (!string && coded && length > static_cast<unsigned int>(INT_MAX)) ::operator delete(coded);
    Borrow(nullptr, 0);
    if (!string) return false;
    encoded = string;
    encodedLength = static_cast<int>(length);
    borrowed = 0;
    return true;
}

unsigned char *BiLevelRowWork::TakeEncoded(int &length)
{
    if (borrowed || !encoded) {
        length = 0;
        return nullptr;
    }
    unsigned char *bytes = encoded;
    length = encodedLength;
    encoded = nullptr;
    encodedLength = 0;
    borrowed = 1;
    return bytes;
}

void BiLevelRowWork::Release()
{
    Borrow(nullptr, 0);
    delete[] packed;
    packed = nullptr;
}

void BiLevelRowWork::SpliceBits(BiLevelRowWork &target, int targetBit, const BiLevelRowWork &source, int sourceBit,
                                int count)
{
    if (!target.packed || !source.packed || count < 1 || targetBit < 0 || sourceBit < 0 ||
        count > target.width - targetBit || count > source.width - sourceBit)
        return;
    unsigned char *dst = target.packed;
    const unsigned char *src = source.packed;
    size_t d = static_cast<size_t>(targetBit), s = static_cast<size_t>(sourceBit), n = static_cast<size_t>(count);

    // Up to the next byte boundary of the target.
    if (d & 7) {
        const unsigned int take = static_cast<unsigned int>(n < 8 - (d & 7) ? n : 8 - (d & 7));
        PutBits(dst, d, GetBits(src, s, take), take);
        d += take;
        s += take;
        n -= take;
    }
    // Whole target bytes: straight copies when both rows share the bit
    // phase, else each byte from a two-byte window of the source.
    const size_t whole = n / 8;
    if ((s & 7) == 0) {
        std::memcpy(dst + d / 8, src + s / 8, whole);
    } else {
        for (size_t k = 0; k < whole; ++k)
            dst[d / 8 + k] = static_cast<unsigned char>(GetBits(src, s + 8 * k, 8));
    }
    d += 8 * whole;
    s += 8 * whole;
    n -= 8 * whole;
    // The last partial byte.
    if (n) PutBits(dst, d, GetBits(src, s, static_cast<unsigned int>(n)), static_cast<unsigned int>(n));
}
