// BiLevelRowWork: the working record of one bilevel row while it is edited
// as bits.  It points at a row's coded bytes (borrowed from an image, or its
// own after re-coding), unpacks them into a packed row that is allocated on
// first use and reused from row to row, and codes the packed row again.
// Also the bit-exact splice of one packed row into another.  Never installed.
#pragma once

class BiLevelRowWork
{
public:
    explicit BiLevelRowWork(int width);
    ~BiLevelRowWork();
    BiLevelRowWork(const BiLevelRowWork &) = delete;
    BiLevelRowWork &operator=(const BiLevelRowWork &) = delete;

    // Points the record at the coded bytes of an image row; the record never
    // writes through them and never frees them.  Coded bytes it owned are
    // freed first.
    void Borrow(const unsigned char *bytes, int length);

    // Makes sure the packed row exists (packedBytes + 1 bytes); false when
    // it cannot be allocated.
    bool AllocatePacked();

    // Decodes the coded bytes into the packed row, which is cleared first:
    // a row without coded bytes, and the rest of a malformed row from its
    // faulty run on, are white.  False only when there is no packed row.
    bool Unpack();

    // Codes the packed row; the record then owns the new coded bytes (an
    // array-new string).  False when the row cannot be coded or stored; the
    // record is then left pointing at nothing.
    bool Pack();

    // Hands the owned coded bytes over to the caller (array delete) and
    // becomes borrowed again, pointing at nothing.  Null when the record
    // owns nothing.
    unsigned char *TakeEncoded(int &length);

    // Frees the coded bytes if the record owns them and always the packed row.
    void Release();

    // Replaces bits [targetBit, targetBit + count) of `target`'s packed row
    // by bits [sourceBit, sourceBit + count) of `source`'s.  Both packed rows
    // must exist and both ranges lie within their rows' widths; no bit
    // outside the target range changes.
    static void SpliceBits(BiLevelRowWork &target, int targetBit, const BiLevelRowWork &source, int sourceBit,
                           int count);

    // Moves a row coded by the CCITT encoders (global operator new) into an
    // array-new string of `length` bytes, the form every entry of an image's
    // run table has; the coder's buffer is released.  Null when `coded` is
    // null, `length` is 0 or memory runs out.
    static unsigned char *AdoptCodedRow(unsigned char *coded, unsigned int length);

    int width;             // pixels in the row
    int encodedLength;     // length of the coded bytes
    int borrowed;          // 1 while the coded bytes belong to an image, 0 while the record owns them
    unsigned char *encoded; // the coded bytes of the row (array new when owned)
    int packedBytes;       // (width + 7) / 8
    unsigned char *packed; // packedBytes + 1 bytes: the spare byte lets bit windows read one byte ahead
};
