// The bitmap facade: recognises a format by its first bytes, opens files by
// mapping them (regular files only), and dispatches opening and encoding to
// the codec of the format.
#include "ZYNCodecInternal.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zyncodec
{

const char *StatusText(Status status)
{
    switch (status)
    {
    case Status::Ok: return "ok";
    case Status::InvalidArgument: return "invalid argument";
    case Status::OutOfMemory: return "out of memory";
    case Status::UnknownFormat: return "not a BMP, PNG, GIF, TIFF or JPEG file";
    case Status::Corrupt: return "damaged or truncated data";
    case Status::Unsupported: return "a feature this codec does not support";
    case Status::TooLarge: return "image size beyond the limits";
    case Status::FileOpen: return "cannot open the file";
    case Status::FileWrite: return "cannot write the file";
    }
    return "unknown status";
}

Bitmap::~Bitmap() = default;

int Bitmap::GetLoopCount() const { return -1; }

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
    if (size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0 ||
                      std::memcmp(data, "II+\0", 4) == 0 || std::memcmp(data, "MM\0+", 4) == 0))
        return RawFormat::TIFF;
    if (size >= 2 && data[0] == 'B' && data[1] == 'M')
        return RawFormat::BMP;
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
    case RawFormat::Other: break;
    }
    *status = Status::UnknownFormat;
    return nullptr;
}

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
    std::unique_ptr<Bitmap> bitmap = OpenByFormat(Input{data, size}, limits, status);
    if (bitmap)
        *status = Status::Ok;
    else if (*status == Status::Ok)
        *status = Status::Corrupt;
    return bitmap;
}

namespace
{

// A read-only mapping of a whole file, kept while the bitmap opened on it lives.
class FileMapping
{
public:
    ~FileMapping()
    {
        if (_data && _size)
            munmap(const_cast<uint8_t *>(_data), _size);
    }
    Status Open(const std::string &path)
    {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return Status::FileOpen;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        {
            close(fd);
            return Status::FileOpen;
        }
        _size = static_cast<size_t>(st.st_size);
        void *p = mmap(nullptr, _size, PROT_READ, MAP_PRIVATE, fd, 0);
        close(fd);
        if (p == MAP_FAILED)
        {
            _size = 0;
            return Status::FileOpen;
        }
        madvise(p, _size, MADV_SEQUENTIAL);
        _data = static_cast<const uint8_t *>(p);
        return Status::Ok;
    }
    const uint8_t *Data() const { return _data; }
    size_t Size() const { return _size; }

private:
    const uint8_t *_data = nullptr;
    size_t _size = 0;
};

// A bitmap together with the mapping of the file it was opened on.
class MappedBitmap final : public Bitmap
{
public:
    MappedBitmap(std::unique_ptr<FileMapping> mapping, std::unique_ptr<Bitmap> inner)
        : _mapping(std::move(mapping)), _inner(std::move(inner))
    {
    }
    ~MappedBitmap() override { _inner.reset(); }
    RawFormat GetRawFormat() const override { return _inner->GetRawFormat(); }
    unsigned GetFrameCount(FrameDimension d) const override { return _inner->GetFrameCount(d); }
    Status SelectActiveFrame(FrameDimension d, unsigned i) override { return _inner->SelectActiveFrame(d, i); }
    const FrameInfo &GetFrameInfo() const override { return _inner->GetFrameInfo(); }
    Status Decode(Layout l, uint8_t *top, ptrdiff_t stride) override { return _inner->Decode(l, top, stride); }
    std::vector<uint8_t> GetIccProfile() const override { return _inner->GetIccProfile(); }
    std::vector<uint8_t> GetExifBlock() const override { return _inner->GetExifBlock(); }
    int GetLoopCount() const override { return _inner->GetLoopCount(); }

private:
    std::unique_ptr<FileMapping> _mapping;
    std::unique_ptr<Bitmap> _inner;
};

} // namespace

std::unique_ptr<Bitmap> Bitmap::FromFile(const std::string &path, Status *status, const Limits &limits)
{
    Status ignored;
    if (!status)
        status = &ignored;
    auto mapping = std::make_unique<FileMapping>();
    *status = mapping->Open(path);
    if (*status != Status::Ok)
        return nullptr;
    std::unique_ptr<Bitmap> inner = FromMemory(mapping->Data(), mapping->Size(), status, limits);
    if (!inner)
        return nullptr;
    return std::make_unique<MappedBitmap>(std::move(mapping), std::move(inner));
}

bool HasEncoder(const std::string &mimeType)
{
    return mimeType == "image/bmp" || mimeType == "image/png" || mimeType == "image/gif" ||
           mimeType == "image/tiff" || mimeType == "image/jpeg" || mimeType == "image/x-ilbm";
}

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
    if (s != Status::Ok)
        out.clear();
    return s;
}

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
    FileMapping mapping;
    Status s = mapping.Open(path);
    if (s != Status::Ok)
        return s;
    try
    {
        bytes.assign(mapping.Data(), mapping.Data() + mapping.Size());
    }
    catch (const std::bad_alloc &)
    {
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

Status WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    // An existing path that is not a regular file (a folder, a pipe, a device) is refused.
    struct stat st;
    bool existed = stat(path.c_str(), &st) == 0;
    if (existed && !S_ISREG(st.st_mode))
        return Status::FileWrite;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return Status::FileWrite;
    size_t done = 0;
    while (done < bytes.size())
    {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    bool ok = done == bytes.size();
    if (close(fd) != 0)
        ok = false;
    if (!ok)
    {
        if (!existed)
            unlink(path.c_str());
        return Status::FileWrite;
    }
    return Status::Ok;
}

} // namespace zyncodec
