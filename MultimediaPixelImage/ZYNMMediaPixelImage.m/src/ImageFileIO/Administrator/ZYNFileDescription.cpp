// Resolution, profile and EXIF block of images read from and written to
// files.  See ZYNFileDescription.h.
#include "engine/ZYNFileDescription.h"

#include "engine/ZYNMMColorProfileAccess.h"
#include "engine/ZYNMMImageMetadataAccess.h"
#include "ZYNDecodeBudget.h"
#include "ZYNMMColorProfile.h"
#include "ZYNMMImageMetadata.h"
#include "ZYNPixelImage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace ZYNFileDescription
{
const zyncodec::Limits &CodecLimits()
{
    static const zyncodec::Limits limits = [] {
        zyncodec::Limits l;
        const ZYNDecodeBudget &budget = ZYNGetDecodeBudget();
        l.maxPixels = std::max(l.maxPixels, budget.maxImagePixels);
        l.maxBytes = budget.maxImageBytes;
        return l;
    }();
    return limits;
}

namespace
{
// A resolution this close to a whole number is that number: a float pixel
// size holds 25.4 / dpi to about one part in 10^7.
constexpr double kWholeTolerance = 1e-6;

bool IsGreyModel(ZYNPixelImageFormat format)
{
    return format == L || format == LA || format == BILEVEL || format == L_f;
}

// Tags of a TIFF file's own IFD that say how that file stores its pixels;
// they would describe nothing once the pixels are in memory.
bool DescribesTiffStorage(unsigned short tag)
{
    switch (tag) {
    case 0x0100: // ImageWidth
    case 0x0101: // ImageLength
    case 0x0102: // BitsPerSample
    case 0x0103: // Compression
    case 0x0106: // PhotometricInterpretation
    case 0x0115: // SamplesPerPixel
    case 0x011A: // XResolution: the image's pixel sizes carry it
    case 0x011B: // YResolution
    case 0x011C: // PlanarConfiguration
    case 0x0128: // ResolutionUnit
        return true;
    default: return false;
    }
}

constexpr unsigned short kOrientationTag = 0x0112;

// The entries of `from` that a read image keeps, into `to`.
void KeepEntries(const ZYNMMImageMetadata &from, ZYNMMImageMetadata &to, ReadEmbedded how)
{
    std::vector<unsigned char> value;
    for (int i = 0; i < from.GetNumberOfEntries(); ++i) {
        const unsigned short tag = from.GetID(i);
        if (how.fileDirectory && DescribesTiffStorage(tag)) continue;
        int size = 0;
        if (FAILED(from.GetDataSizeInBytes(tag, size)) || size < 1) continue;
        value.resize(static_cast<size_t>(size));
        unsigned short type = 0;
        int count = 0;
        if (FAILED(from.GetData(tag, type, count, value.data(), size))) continue;
        if (how.upright && tag == kOrientationTag) {
            // The pixels are now as tag 1 says.
            const unsigned short upright = 1;
            to.SetData(kOrientationTag, &upright, 1);
            continue;
        }
        ZYNMMImageMetadataAccess::SetData(to, tag, type, value.data(), size, count);
    }
}

ZYNMMImageMetadata *MetadataOf(const ZYNPixelImage &image)
{
    return const_cast<ZYNPixelImage &>(image).GetMetadata();
}
} // namespace

double DotsPerInch(float pixelSize)
{
    if (!(pixelSize > 0.0f) || !std::isfinite(pixelSize) || pixelSize == kUnknownPixelSize) return 0.0;
    const double dpi = 25.4 / static_cast<double>(pixelSize);
    if (!std::isfinite(dpi)) return 0.0;
    const double whole = std::floor(dpi + 0.5);
    return std::fabs(dpi - whole) <= dpi * kWholeTolerance ? whole : dpi;
}

int32_t RoundedDotsPerInch(float pixelSize)
{
    const double dpi = std::floor(DotsPerInch(pixelSize) + 0.5);
    if (dpi >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(dpi);
}

void ResolutionOf(const ZYNPixelImage &image, bool whole, double &dpiX, double &dpiY)
{
    const float px = image.GetXPixelSize(), py = image.GetYPixelSize();
    dpiX = whole ? RoundedDotsPerInch(px) : DotsPerInch(px);
    dpiY = whole ? RoundedDotsPerInch(py) : DotsPerInch(py);
    if (dpiX <= 0.0) dpiX = dpiY;
    if (dpiY <= 0.0) dpiY = dpiX;
}

void SetResolution(ZYNPixelImage &image, double dpiX, double dpiY)
{
    if (dpiX > 0.0 && std::isfinite(dpiX)) image.SetXPixelSize(static_cast<float>(25.4 / dpiX));
    if (dpiY > 0.0 && std::isfinite(dpiY)) image.SetYPixelSize(static_cast<float>(25.4 / dpiY));
}

void AttachEmbedded(ZYNPixelImage &image, const std::vector<uint8_t> &icc, const std::vector<uint8_t> &exif,
                    ReadEmbedded how)
{
    if (!icc.empty() && icc.size() <= std::numeric_limits<unsigned int>::max()) {
        if (ZYNMMColorProfile *profile =
                ZYNMMColorProfileFactory::CreateColorProfileFromBuffer(icc.data(), static_cast<unsigned int>(icc.size()))) {
            image.AssignColorProfile(profile, 0);
            profile->Release();
        }
    }
    if (exif.empty() || exif.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return;
    ZYNMMImageMetadata *read = new (std::nothrow) ZYNMMImageMetadata();
    if (!read) return;
    // Every entry that could be read counts; a damaged one does not lose the others.
    ZYNMMImageMetadataAccess::Interpret(*read, exif.data(), static_cast<int>(exif.size()));
    ZYNMMImageMetadata *kept = new (std::nothrow) ZYNMMImageMetadata();
    if (kept) {
        KeepEntries(*read, *kept, how);
        if (kept->GetNumberOfEntries() > 0) image.SetMetadata(kept);
        kept->Release();
    }
    read->Release();
}

void AttachEmbedded(ZYNPixelImage &image, const zyncodec::Bitmap &bitmap)
{
    try {
        const bool tiff = bitmap.GetRawFormat() == zyncodec::RawFormat::TIFF;
        AttachEmbedded(image, bitmap.GetIccProfile(), bitmap.GetExifBlock(), ReadEmbedded{tiff, tiff});
    } catch (const std::bad_alloc &) {
        // The pixels were read; only their description is missing.
    }
}

std::vector<uint8_t> IccBytes(const ZYNPixelImage &image)
{
    ZYNMMColorProfile *profile = image.GetColorProfile();
    if (!profile) return {};
    std::vector<uint8_t> bytes;
    if (profile->exist()) bytes = ZYNMMColorProfileAccess::Bytes(*profile);
    profile->Release();
    return bytes;
}

std::vector<uint8_t> ExifBytes(const ZYNPixelImage &image)
{
    const ZYNMMImageMetadata *metadata = MetadataOf(image);
    std::vector<uint8_t> block;
    if (!metadata || metadata->GetNumberOfEntries() == 0) return block;
    if (FAILED(ZYNMMImageMetadataAccess::GenerateBlock(*metadata, block, 0))) block.clear();
    return block;
}

void FillEmbedded(const ZYNPixelImage &image, zyncodec::EncodeSource &source)
{
    source.iccProfile = IccBytes(image);
    source.exifBlock = ExifBytes(image);
}

void CarryEmbedded(const ZYNPixelImage &from, ZYNPixelImage &to)
{
    if (ZYNMMImageMetadata *metadata = MetadataOf(from)) to.SetMetadata(metadata);
    ZYNMMColorProfile *profile = from.GetColorProfile();
    if (!profile) return;
    ZYNPixelImage &source = const_cast<ZYNPixelImage &>(from);
    if (profile->exist() && IsGreyModel(source.GetFormat()) == IsGreyModel(to.GetFormat()))
        to.AssignColorProfile(profile, 0);
    profile->Release();
}
} // namespace ZYNFileDescription
