// ripicrhd, ripicrdt and wripicdt: the host's picture files.
#include "ZYNRasterProcessor.h"

#include "ZYNPictureCodec.h"
#include "ZYNRasterFiles.h"

#include <vector>

namespace
{
using namespace ZYNRasterProcessorResults;

int OpenResult(ZYNRasterFiles::Status status)
{
    switch (status) {
    case ZYNRasterFiles::Status::kOK: return kPictureDone;
    case ZYNRasterFiles::Status::kBadPath: return kPictureBadArgument;
    case ZYNRasterFiles::Status::kNoMemory: return kPictureNoMemory;
    default: return kPictureNotOpened;
    }
}

// The kind on input: 0 asks for whatever the file holds.
bool KindAccepted(const int *kind) { return *kind == 0 || *kind == ZYNPicture::kKindPlanarRGB; }

int ReadFile(const char *path, std::vector<uint8_t> &data, ZYNPicture::Header &header)
{
    const int opened = OpenResult(ZYNRasterFiles::ReadWhole(path, data));
    if (opened != kPictureDone) return opened;
    return ZYNPicture::ReadHeader(data.data(), data.size(), header) ? kPictureDone : kPictureInvalid;
}
} // namespace

extern "C" int ripicrhd(const char *path, int *kind, int *size)
{
    try {
        if (!path || !kind || !size || !KindAccepted(kind)) return kPictureBadArgument;
        std::vector<uint8_t> data;
        ZYNPicture::Header header;
        const int result = ReadFile(path, data, header);
        if (result != kPictureDone) return result;
        *kind = header.kind;
        size[0] = header.width;
        size[1] = header.height;
        return kPictureDone;
    } catch (...) {
        return kPictureNoMemory;
    }
}

extern "C" int ripicrdt(const char *path, int *kind, int *factor, int *size, unsigned char *block)
{
    try {
        if (!path || !kind || !factor || !size || !block || !KindAccepted(kind)) return kPictureBadArgument;
        if (factor[0] < 1 || factor[1] < 1) return kPictureBadArgument;
        std::vector<uint8_t> data;
        ZYNPicture::Header header;
        const int result = ReadFile(path, data, header);
        if (result != kPictureDone) return result;
        int width = 0, height = 0;
        if (!ZYNPicture::ReducedSize(header, factor[0], factor[1], width, height)) return kPictureBadArgument;
        // The block was sized by the caller: a different size would write
        // outside it or leave it half filled, so nothing is written and the
        // caller learns the size to use.
        if (size[0] != width || size[1] != height) {
            size[0] = width;
            size[1] = height;
            return kPictureSizeMismatch;
        }
        if (!ZYNPicture::ReadPlanes(data.data(), data.size(), header, factor[0], factor[1], block))
            return kPictureInvalid;
        *kind = header.kind;
        return kPictureDone;
    } catch (...) {
        return kPictureNoMemory;
    }
}

extern "C" int wripicdt(const char *path, int *kind, int *size, const unsigned char *block)
{
    try {
        if (!path || !kind || !size || !block || !KindAccepted(kind)) return kPictureBadArgument;
        std::vector<uint8_t> file;
        if (size[0] < 1 || size[1] < 1) return kPictureBadArgument;
        if (!ZYNPicture::Encode(block, size[0], size[1], file)) return kPictureBadArgument;
        ZYNRasterFiles::Output out;
        const int opened = OpenResult(out.Open(path));
        if (opened != kPictureDone) return opened;
        if (!out.Write(file.data(), file.size()) || !out.Commit()) return kPictureWriteFailed;
        *kind = ZYNPicture::kKindPlanarRGB;
        return kPictureDone;
    } catch (...) {
        return kPictureNoMemory;
    }
}
