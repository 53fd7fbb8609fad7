// EXIF metadata of one image: a set of typed entries keyed by tag number, at
// most one per tag, each checked against a fixed table of EXIF 2.3 tags.
// Callers fill it tag by tag with SetData and read it back with
// GetNumberOfEntries / GetID / GetDataSizeInBytes / GetData.  Reading and
// writing whole EXIF blocks (TIFF header, IFD0, Exif IFD) is internal to the
// library and its engines.
#pragma once

#include "ZYNBaseUnknown.h"
#include "ZYNLists.h"
#include "ZYNMMResultCodes.h"
#include "ZYNSysTypes.h"

#include <cstdint>

// TIFF RATIONAL: unsigned numerator over unsigned denominator, 8 bytes.
struct ExifRational
{
    uint32_t numerator;
    uint32_t denominator;
};

// TIFF SRATIONAL: the signed twin of ExifRational, 8 bytes.
struct ExifSRational
{
    int32_t numerator;
    int32_t denominator;
};

static_assert(sizeof(ExifRational) == 8, "ExifRational must be stored as 8 bytes");
static_assert(sizeof(ExifSRational) == 8, "ExifSRational must be stored as 8 bytes");

// Library-internal door to the block members (see engine/ZYNMMImageMetadataAccess.h, not installed).
class ZYNMMImageMetadataAccess;

class ZYNMMImageMetadata : public ZYNBaseUnknown
{
    ZYN_DECLARE_CLASS

public:
    // TIFF field types that entries may carry.
    enum ExifType : unsigned short
    {
        EXIF_TYPE_ASCII = 2,
        EXIF_TYPE_SHORT = 3,
        EXIF_TYPE_LONG = 4,
        EXIF_TYPE_RATIONAL = 5,
        EXIF_TYPE_UNDEFINED = 7,
        EXIF_TYPE_SRATIONAL = 10,
    };

    // An empty entry list; one reference for the caller.
    ZYNMMImageMetadata();
    // A deep copy of `other`'s entries (one reference for the caller).
    ZYNMMImageMetadata(const ZYNMMImageMetadata &other);
    ~ZYNMMImageMetadata() override;

    // Drops every entry held, then copies `other`'s entries in their order.
    // The reference count of this object is kept.
    ZYNMMImageMetadata &operator=(const ZYNMMImageMetadata &other);

    // Store one tag; an entry with the same tag is replaced and the tag moves
    // to the end of the GetID order.  Results: S_OK, E_INVALIDARG (null
    // values, count below 1), ZYNMM_E_EXIF_UNKNOWNTAG, ZYNMM_E_EXIF_BADTYPE,
    // ZYNMM_E_EXIF_BADCOUNT, E_OUTOFMEMORY.  A rejected call changes nothing.
    // ASCII: `count` bytes, including the terminating zero if the tag wants one.
    HRESULT SetData(unsigned short tag, const char *value, int count);
    HRESULT SetData(unsigned short tag, const unsigned short *values, int count);  // SHORT
    HRESULT SetData(unsigned short tag, const unsigned int *values, int count);    // LONG
    HRESULT SetData(unsigned short tag, const ExifRational *values, int count);    // RATIONAL
    HRESULT SetData(unsigned short tag, const ExifSRational *values, int count);   // SRATIONAL
    HRESULT SetData(unsigned short tag, const void *values, int count);            // UNDEFINED

    // Copies the value of `tag` (exactly its size in bytes) into `buffer`.
    // `type` and `count` are set to 0 first and receive the entry's on
    // success.  ZYNMM_E_EXIF_UNKNOWNTAG when no entry has the tag or
    // `bufferSize` is below the entry's size; E_INVALIDARG for a null buffer.
    HRESULT GetData(unsigned short tag, unsigned short &type, int &count, void *buffer, int bufferSize) const;
    // The byte size of the value of `tag`; 0 and ZYNMM_E_EXIF_UNKNOWNTAG when absent.
    HRESULT GetDataSizeInBytes(unsigned short tag, int &size) const;
    // The tag at the 0-based `index` in storing order; 0 outside the list.
    unsigned short GetID(int index) const;
    int GetNumberOfEntries() const;

private:
    friend class ZYNMMImageMetadataAccess;

    void EmptyIFDList();
    HRESULT SetData(unsigned short tag, unsigned short type, const void *values, int sizeInBytes, int count);
    HRESULT CheckTypeAndSize(unsigned short tag, unsigned short type, int count, int &size) const;

    // Adds the entries of an EXIF block.  `header`, when not null, points at
    // the block's 8-byte TIFF header kept apart from `data`; `data` then
    // starts with the IFD itself.
    HRESULT Interpret(const unsigned char *data, int size, const unsigned char *header);
    HRESULT InterpretIFD(const unsigned char *data, int size, int offset, unsigned char bigEndian,
                         ZYNRawCollPV &list);
    // Writes the entries as a little-endian block into the caller's buffer;
    // with a null buffer only reports the block's length in `size`.
    HRESULT Generate(unsigned char *&buffer, int &size, unsigned char exifOnly) const;

    ZYNRawCollPV _entries; // ExifEntry *, owned, in storing order
};
