// The bitmap facade: recognises a format by its first bytes, opens files
// through the foundation's guarded file views (regular files only), writes
// files all or nothing, and dispatches opening and encoding to the codec of
// the format.
#include "ZYNCodecInternal.h"

#include "ZYNAtomicFile.h"
#include "ZYNFileView.h"

#include <cerrno>
#include <new>

namespace zyncodec
{

// The texts are string literals, so the caller must not free them. A value outside the listed
// enumerators falls past the switch to the last return.
const char *StatusText(Status status)
{
    switch (status)
    {
    case Status::Ok: return "ok";
    case Status::InvalidArgument: return "invalid argument";
    case Status::OutOfMemory: return "out of memory";
    case Status::UnknownFormat: return "not a BMP, PNG, GIF, TIFF, JPEG or Targa file";
    case Status::Corrupt: return "damaged or truncated data";
    case Status::Unsupported: return "a feature this codec does not support";
    case Status::TooLarge: return "image size beyond the limits";
    case Status::FileOpen: return "cannot open the file";
    case Status::FileWrite: return "cannot write the file";
    case Status::FileCreate: return "cannot create the file";
    }
    return "unknown status";
}

Bitmap::~Bitmap() = default;

// Codecs that do not override this answer -1. FileBitmap forwards the call, so a codec's own count
// still shows through the wrapper.
int Bitmap::GetLoopCount() const { return -1; }

// The first match wins, so order matters: fixed signatures come first, then the LooksLike tests.
// Each signature test checks the size before touching the bytes, so a 5-byte buffer is never
// compared with the 8-byte PNG signature.
RawFormat Bitmap::Sniff(const uint8_t *data, size_t size)
{
    if (!data)
        return RawFormat::Other;
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0)
        return RawFormat::PNG;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return RawFormat::JPEG;
    if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
        return RawFormat::GIF;
    // These signatures contain a NUL, hence memcmp with an explicit length instead of a string
    // compare. II is little-endian and MM big-endian; '*' is 42, classic TIFF, and '+' is 43,
    // BigTIFF.
    if (size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0 ||
                      std::memcmp(data, "II+\0", 4) == 0 || std::memcmp(data, "MM\0+", 4) == 0))
        return RawFormat::TIFF;
    // Two bytes decide here, so data starting with BM never reaches the tests below, whatever
    // follows it.
    if (size >= 2 && data[0] == 'B' && data[1] == 'M')
        return RawFormat::BMP;
    if (LooksLikeDCX(data, size))
        return RawFormat::DCX;
    if (LooksLikePCX(data, size))
        return RawFormat::PCX;
    if (LooksLikeCALS(data, size))
        return RawFormat::CALS;
    // Targa has no signature at the start of the file, so it is asked only after every other
    // format has declined.
    if (LooksLikeTGA(data, size))
        return RawFormat::TGA;
    return RawFormat::Other;
}

static std::unique_ptr<Bitmap> OpenByFormat(const Input &in, const Limits &limits, Status *status)
{
    switch (Bitmap::Sniff(in.data, in.size))
    {
    case RawFormat::BMP: return OpenBMP(in, limits, status);
    case RawFormat::PNG: return OpenPNG(in, limits, status);
    case RawFormat::GIF: return OpenGIF(in, limits, status);
    case RawFormat::TIFF: return OpenTIFF(in, limits, status);
    case RawFormat::JPEG: return OpenJPEG(in, limits, status);
    case RawFormat::PCX: return OpenPCX(in, limits, status);
    case RawFormat::DCX: return OpenDCX(in, limits, status);
    case RawFormat::CALS: return OpenCALS(in, limits, status);
    case RawFormat::TGA: return OpenTGA(in, limits, status);
    case RawFormat::Other: break;
    }
    *status = Status::UnknownFormat;
    return nullptr;
}

// The bytes are not copied: a codec may keep the pointer, as CALSBitmap does, and read through it
// again in Decode. The caller must therefore keep the buffer alive and unchanged as long as the
// bitmap exists.
std::unique_ptr<Bitmap> Bitmap::FromMemory(const uint8_t *data, size_t size, Status *status, const Limits &limits)
{
    Status ignored;
    if (!status)
        status = &ignored;
    *status = Status::Ok;
    if (!data || size == 0)
    {
        *status = Status::InvalidArgument;
        return nullptr;
    }
    // Afterwards pointer and status always agree. An opener that returns null without setting a
    // status leaves the Ok stored above, which becomes Corrupt here.
    std::unique_ptr<Bitmap> bitmap = OpenByFormat(Input{data, size}, limits, status);
    if (bitmap)
        *status = Status::Ok;
    else if (*status == Status::Ok)
        *status = Status::Corrupt;
    return bitmap;
}

namespace
{

// A bitmap together with the guarded view of the file it was opened on.
// Whatever it reads of the file is checked afterwards: bytes of a file that
// changed under it (zeros where pages vanished, or a mix of two files) give
// FileOpen, never a picture made of them.
class FileBitmap final : public Bitmap
{
public:
    FileBitmap(std::unique_ptr<ZYNFileView> view, std::unique_ptr<Bitmap> inner)
        : _view(std::move(view)), _inner(std::move(inner))
    {
    }
    // The inner bitmap may still point into the bytes of the view, so it has to go first.
    ~FileBitmap() override { _inner.reset(); }
    RawFormat GetRawFormat() const override { return _inner->GetRawFormat(); }
    unsigned GetFrameCount(FrameDimension d) const override { return _inner->GetFrameCount(d); }
    // The inner call is the argument of Checked, so it has finished reading before the view is
    // tested. The same holds for Decode, where the caller's buffer may already hold pixels when
    // FileOpen comes back; they must be discarded.
    Status SelectActiveFrame(FrameDimension d, unsigned i) override { return Checked(_inner->SelectActiveFrame(d, i)); }
    const FrameInfo &GetFrameInfo() const override { return _inner->GetFrameInfo(); }
    Status Decode(Layout l, uint8_t *top, ptrdiff_t stride) override { return Checked(_inner->Decode(l, top, stride)); }
    std::vector<uint8_t> GetIccProfile() const override { return Intact(_inner->GetIccProfile()); }
    std::vector<uint8_t> GetExifBlock() const override { return Intact(_inner->GetExifBlock()); }
    int GetLoopCount() const override { return _inner->GetLoopCount(); }

private:
    // Only success is overruled: a codec that reported Corrupt keeps that status even if the file
    // changed as well.
    Status Checked(Status status) const
    {
        return status == Status::Ok && !_view->IsIntact() ? Status::FileOpen : status;
    }
    // These getters have no status to return, so a block read from a changed file comes back
    // empty, just like a missing one.
    std::vector<uint8_t> Intact(std::vector<uint8_t> block) const
    {
        if (!block.empty() && !_view->IsIntact())
            block.clear();
        return block;
    }

    std::unique_ptr<ZYNFileView> _view;
    std::unique_ptr<Bitmap> _inner;
};

} // namespace

std::unique_ptr<Bitmap> Bitmap::FromFile(const std::string &path, Status *status, const Limits &limits)
{
    Status ignored;
    if (!status)
        status = &ignored;
    std::unique_ptr<ZYNFileView> view(new (std::nothrow) ZYNFileView());
    if (!view)
    {
        *status = Status::OutOfMemory;
        return nullptr;
    }
    // Running out of memory is kept apart from all other failures, which become FileOpen.
    if (view->Open(path.c_str()) != 0)
    {
        *status = view->Error() == ENOMEM ? Status::OutOfMemory : Status::FileOpen;
        return nullptr;
    }
    std::unique_ptr<Bitmap> inner = FromMemory(view->Data(), view->Size(), status, limits);
    // This comes before the look at inner because a parse of changed bytes proves nothing:
    // FileOpen replaces even Corrupt or UnknownFormat.
    if (!view->IsIntact())
    {
        *status = Status::FileOpen;
        return nullptr;
    }
    if (!inner)
        return nullptr;
    // Moving the unique_ptr leaves the view object at its address.
    return std::make_unique<FileBitmap>(std::move(view), std::move(inner));
}

// This list must match the chain in Encode. The comparison is exact, so "image/BMP" is refused.
bool HasEncoder(const std::string &mimeType)
{
    return mimeType == "image/bmp" || mimeType == "image/png" || mimeType == "image/gif" ||
           mimeType == "image/tiff" || mimeType == "image/jpeg" || mimeType == "image/x-ilbm";
}

// Only what all encoders share is checked; tighter limits stay with the codec. A 2-colour picture
// with 3 palette entries passes here, but EncodeBMP refuses it.
static Status CheckSource(const EncodeSource &source)
{
    if (!source.top || source.width == 0 || source.height == 0)
        return Status::InvalidArgument;
    switch (source.pixelFormat)
    {
    case PixelFormat::Indexed1:
    case PixelFormat::Indexed8:
        if (source.palette.empty())
            return Status::InvalidArgument;
        break;
    case PixelFormat::GrayAlpha16:
    case PixelFormat::RGB24:
    case PixelFormat::ARGB32:
        break;
    default:
        return Status::InvalidArgument;
    }
    return Status::Ok;
}

Status Encode(const std::string &mimeType, const EncodeSource &source, const EncodeOptions &options,
              std::vector<uint8_t> &out)
{
    out.clear();
    Status s = CheckSource(source);
    if (s != Status::Ok)
        return s;
    if (mimeType == "image/bmp")
        s = EncodeBMP(source, options, out);
    else if (mimeType == "image/png")
        s = EncodePNG(source, options, out);
    else if (mimeType == "image/gif")
        s = EncodeGIF(source, options, out);
    else if (mimeType == "image/tiff")
        s = EncodeTIFF(source, options, out);
    else if (mimeType == "image/jpeg")
        s = EncodeJPEG(source, options, out);
    else if (mimeType == "image/x-ilbm")
        s = EncodeILBM(source, options, out);
    else
        return Status::InvalidArgument;
    // A codec may fail with part of its output written; clearing it means that a failed call
    // leaves out empty.
    if (s != Status::Ok)
        out.clear();
    return s;
}

// Encoding finishes in memory before the path is opened, so a failed encode never touches an
// existing file.
Status EncodeToFile(const std::string &mimeType, const EncodeSource &source, const EncodeOptions &options,
                    const std::string &path)
{
    if (path.empty())
        return Status::InvalidArgument;
    std::vector<uint8_t> bytes;
    Status s = Encode(mimeType, source, options, bytes);
    if (s != Status::Ok)
        return s;
    return WriteWholeFile(path, bytes);
}

Status WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) { return WriteWholeFile(path, bytes); }

Status ReadWholeFile(const std::string &path, std::vector<uint8_t> &bytes)
{
    const int error = ZYNFileView::ReadAll(path.c_str(), bytes);
    if (error == 0)
        return Status::Ok;
    return error == ENOMEM ? Status::OutOfMemory : Status::FileOpen;
}

Status WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    if (path.empty())
        return Status::InvalidArgument;
    ZYNAtomicFile file;
    if (file.Open(path.c_str()) != 0)
        return Status::FileCreate;
    // Commit runs only if Write succeeded, because || stops at the first failure.
    if (file.Write(bytes.data(), bytes.size()) != 0 || file.Commit() != 0)
        return Status::FileWrite;
    return Status::Ok;
}

} // namespace zyncodec
