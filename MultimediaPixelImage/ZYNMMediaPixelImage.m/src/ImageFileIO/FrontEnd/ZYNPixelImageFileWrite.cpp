// The file front end of ZYNPixelImage, writing side: WriteToFile by the
// filter list's writer rows, and WritePixelImageToFile, which also reaches
// paths that are not plain ASCII through a temporary file.  Every writer
// behind them replaces its file all or nothing; a failed write answers its
// failure with the error key and the system's reason.
#include "ZYNPixelImage.h"

#include "ImageFileIO/Catalogue/ZYNFilterListLoader.h"
#include "engine/ZYNWritableLayout.h"
#include "ImageFileIO/EntryPoints/ZYNEntryPoints.h"
#include "PixelImageModel/ZYNErrorKeys.h"
#include "PixelImageModel/ZYNPixelFormat.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNAtomicFile.h"
#include "ZYNFile.h"
#include "ZYNFormatPlugins.h"
#include "ZYNStatCleaner.h"
#include "ZYNVizHDRGenerator.h"

#include <new>
#include <string>

namespace
{
struct ResultKey
{
    int result;
    const char *key;
};

// Leaves `key`, or without one the key of the step that failed, with the
// system's reason after its message.
void ReportFileFailure(const ZYNFileFailure &failure, const char *key)
{
    if (!key) key = failure.stage == ZYN_FILE_FAILURE_CREATE ? ZYNErrorKey::FileCreate : ZYNErrorKey::FileWrite;
    if (ZYNPixelFormat *record = ZYNStatCleaner::GetRecord()) record->SetError(key, ZYNFileFailureReason(failure));
}

// Sets the key the writer's result has in `table`, if any, and returns the
// result.  A failure the file system gave a reason for (the thread's last
// file failure, cleared when the write began) carries that reason after the
// message, and the key of the step that failed when the table has none, so
// that no failed write goes without a message.
template <size_t N>
int Keyed(int result, const ResultKey (&table)[N])
{
    const char *key = nullptr;
    for (const ResultKey &entry : table)
        if (entry.result == result) {
            key = entry.key;
            break;
        }
    const ZYNFileFailure failure = ZYNGetFileFailure();
    if (result == 0 || failure.stage == ZYN_FILE_FAILURE_NONE) {
        if (key) ZYNPixelImageAccess::SetError(key);
        return result;
    }
    ReportFileFailure(failure, key);
    return result;
}

const ResultKey kTIFFKeys[] = {{1, ZYNErrorKey::FileCreate}, {2, ZYNErrorKey::FileClose},
                               {3, ZYNErrorKey::FileWrite}, {5, ZYNErrorKey::Memory}};
const ResultKey kTIFFGreyKeys[] = {{2, ZYNErrorKey::ImageSizeNull}, {3, ZYNErrorKey::InternalErrorFlag},
                                   {4, ZYNErrorKey::Memory}};
const ResultKey kTIFFBWKeys[] = {{2, ZYNErrorKey::ImageSizeNull}, {3, ZYNErrorKey::InternalErrorFlag}};
const ResultKey kRGBKeys[] = {{1, ZYNErrorKey::FileClose}, {2, ZYNErrorKey::FileWrite}};
const ResultKey kBMPKeys[] = {{1, ZYNErrorKey::FileCreate}, {2, ZYNErrorKey::FileWrite},
                              {3, ZYNErrorKey::FileWrite},  {4, ZYNErrorKey::FileWrite},
                              {5, ZYNErrorKey::FileClose},  {6, ZYNErrorKey::ImageSizeNull}};
const ResultKey kFormatKeys[] = {{1, ZYNErrorKey::FileCreate},
                                 {5, ZYNErrorKey::FileClose},
                                 {6, ZYNErrorKey::ImageSizeNull},
                                 {ZYN_WRITE_NO_LIBRARY, ZYNErrorKey::NoLib}};

typedef int (*PlainWriter)(const ZYNPixelImage *, const char *);

struct NamedWriter
{
    const char *name;
    PlainWriter writer;
};

const NamedWriter kPlainWriters[] = {
    {"PNG", &WritePNGPixelImage},   {"CALS", &WriteCALSPixelImage}, {"GIF", &WriteGIFPixelImage},
    {"IFF", &WriteIFFPixelImage},
    {"IOCA", &WriteIOCAPixelImage}, {"PCX", &WritePCXPixelImage},   {"PICT", &WritePICTPixelImage},
    {"PSD", &WritePSDPixelImage},   {"RAST", &WriteRASTPixelImage}, {"TGA", &WriteTGAPixelImage},
    {"XPM", &WriteXPMPixelImage},   {"XWD", &WriteXWDPixelImage},
};

int WriteHDR(const ZYNPixelImage *image, const ZYNString &path)
{
    ZYNVizHDRGenerator *generator = new (std::nothrow) ZYNVizHDRGenerator(ZYNUnicodeString(path));
    if (!generator) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::MemoryAllocFail);
        return ZYN_WRITE_MEMORY;
    }
    // Black and white images go as grey; every other layout as it is.
    const ZYNWritableImage source(image, ZYNWritableLayout::For(ZYNPixelImageAccess::Format(*image), MMIF_HDR));
    const int result = source.Get() ? generator->WriteToFile(source.Get()) : ZYN_WRITE_NO_COPY;
    generator->Release();
    return Keyed(result, kFormatKeys);
}

bool Exists(const ZYNUnicodeString &path) { return ZYNFileAccess(path, 0) == 0; }

// From the last '.' of the name to its end; empty without a dot.
ZYNUnicodeString DottedExtension(const ZYNUnicodeString &name)
{
    const int dot = name.SearchLastSubString(ZYNUnicodeString("."));
    if (dot < 0) return ZYNUnicodeString();
    return name.SubString(dot, name.GetLengthInChar() - dot);
}

bool TemporaryName(const ZYNUnicodeString &extension, ZYNUnicodeString &name)
{
    ZYNUnicodeString uuid;
    if (ZYNUuid(uuid) != 0) return false;
    name = ZYNUnicodeString("PITmp_");
    name += uuid;
    name += extension;
    return true;
}

void DeleteIfThere(const ZYNUnicodeString &path)
{
    if (Exists(path)) ZYNDeleteFile(path);
}

// The written temporary file becomes the target, all or nothing (the
// target keeps its mode; a failure leaves it as it was); the temporary file
// is removed either way.
int PutInPlace(const ZYNUnicodeString &temporary, const ZYNUnicodeString &path)
{
    const int done = ZYNReplaceFileWithCopy(path.ConvertToUTF8().ConvertToChar(), temporary.ConvertToUTF8().ConvertToChar());
    DeleteIfThere(temporary);
    if (done == 0) return 0;
    ReportFileFailure(ZYNGetFileFailure(), nullptr);
    return -1;
}
} // namespace

int ZYNPixelImage::WriteToFile(const ZYNString &format, const ZYNString &path) const
{
    ZYNStatCleaner::InitStatClean(nullptr);
    ZYNClearFileFailure();
    const ZYNPixelImageFormat layout = ZYNPixelImageAccess::Format(*this);
    if (ZYNIsS3TCFormat(layout)) {
        // Written through its decoded layout, like every other copy made for
        // a writer (the picture's metadata and profile go along).
        const ZYNWritableImage plain(this, ZYNWritableLayout::Decoded(layout));
        return plain.Get() ? plain.Get()->WriteToFile(format, path) : -1;
    }

    ZYNString filter;
    if (!ZYNPixelFormat::FindFilter(format, ZYNString("W"), true, filter)) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::Format);
        return 100;
    }
    if (filter != ZYNString("DEFAULT")) return 0;

    const std::string &name = format.Std();
    if (name == "HPRTL") {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::FormatNoSupport);
        return -1;
    }
    if (path.IsEmpty()) return -1;
    if (!ZYNEntryPoints::IsFileOrAbsent(path.ConvertToChar())) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::FileCreate);
        return ZYN_WRITE_FILE_CREATE;
    }
    const char *file = path.ConvertToChar();

    if (name == "TIFF") return Keyed(WriteTIFFPixelImage(this, file, CF_TIFF), kTIFFKeys);
    if (name == "TIFFTCPB") return Keyed(WriteTIFFPixelImage(this, file, CF_TIFF_PACKBITS), kTIFFKeys);
    if (name == "TIFFINDEX") return Keyed(WriteTIFFPixelImage(this, file, CF_TIFF_INDEXED), kTIFFKeys);
    if (name == "TIFFPB") return Keyed(WriteTIFFPixelImage(this, file, CF_TIFF_INDEXED_PACKBITS), kTIFFKeys);
    if (name == "TIFFGREY") return Keyed(WriteTIFFGreyPixelImage(this, file, CF_TIFF_PACKBITS), kTIFFGreyKeys);
    if (name == "TIFFBWPB") return Keyed(WriteTIFFBWPixelImage(this, file, CF_TIFF_PACKBITS), kTIFFBWKeys);
    if (name == "TIFFG4") return Keyed(WriteTIFFBWPixelImage(this, file, CF_TIFF_G4), kTIFFBWKeys);
    if (name == "RGB")
        return Keyed(WriteRGBPixelImage(this, file, layout == RGBA || layout == LA ? CF_RGBA : CF_RGB), kRGBKeys);
    if (name == "BMP") return Keyed(WriteBMPPixelImage(this, file, 0), kBMPKeys);
    if (name == "JPEG_FAIR") return Keyed(WriteJPEGPixelImage(this, file, 50, 0), kFormatKeys);
    if (name == "JPEG") return Keyed(WriteJPEGPixelImage(this, file, 75, 0), kFormatKeys);
    if (name == "JPEG_HIGH") return Keyed(WriteJPEGPixelImage(this, file, 100, 0), kFormatKeys);
    for (const NamedWriter &entry : kPlainWriters)
        if (name == entry.name) return Keyed(entry.writer(this, file), kFormatKeys);
    if (name == "HDR") return WriteHDR(this, path);
    return 0;
}

int WritePixelImageToFile(const ZYNPixelImage *image, const ZYNString *format, const ZYNUnicodeString *path)
{
    if (!image || !format || !path || path->IsEmpty()) return -1;
    // Every writer replaces its file whole, so a plain path needs nothing more.
    if (path->IsASCII()) return image->WriteToFile(*format, path->ConvertToUTF8());

    ZYNUnicodeString directory, name;
    if (ZYNSplitPathEx(*path, directory, name) != 0 || directory.IsEmpty() || name.IsEmpty()) return -1;

    const bool exists = Exists(*path);
    if (exists && (!ZYNEntryPoints::IsFileOrAbsent(*path) || ZYNFileAccess(*path, 2) != 0)) return -1;

    const ZYNUnicodeString extension = DottedExtension(name);
    if (extension.GetLengthInChar() < 2) return -1;
    ZYNUnicodeString temporaryName;
    if (!TemporaryName(extension, temporaryName)) return -1;

    // The codecs are given an ASCII path: beside the target when its folder
    // is plain ASCII, else in the temporary folder.  The finished file then
    // replaces the target in one step; no backup of the old file is needed,
    // because the old file is never touched unless the new one is complete.
    ZYNUnicodeString folder = directory;
    if (!directory.IsASCII() && (ZYNGetTempDirectory(folder) != 0 || folder.IsEmpty())) return -1;
    ZYNUnicodeString temporary;
    if (ZYNMakePath(folder, temporaryName, temporary) != 0 || Exists(temporary)) return -1;
    const int result = image->WriteToFile(*format, temporary.ConvertToUTF8());
    if (result != 0 || !Exists(temporary)) {
        DeleteIfThere(temporary);
        return result != 0 ? result : -1;
    }
    return PutInPlace(temporary, *path);
}
