// Helpers of the file tests: a scratch folder, small images with known
// pixels, files made with libtiff and the raster processor, JPEG headers
// read back with libjpeg, and a raster engine that records the write
// requests it is given (registered in place of the open-library engine).
#pragma once

#include "ImageFileIO/RasterEngineStandIns.h"
#include "PixelImageModel/PixelImageTestSupport.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNFormatPlugins.h"
#include "ZYNMMImageProp.h"
#include "ZYNPixelImage.h"
#include "ZYNThrLibraryManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef ZYN_HAVE_LIBJPEG
#include <jpeglib.h>
#endif
#if __has_include(<tiffio.h>)
#include <tiffio.h>
#define ZYN_TEST_HAVE_LIBTIFF 1
#endif

namespace fileio
{
namespace fs = std::filesystem;

// A new folder under /tmp (optionally with a name of its own inside it),
// removed with everything in it when the object goes.
class ScratchFolder
{
public:
    explicit ScratchFolder(const char *inner = nullptr)
    {
        char folder[] = "/tmp/zyn-fileio-XXXXXX";
        if (mkdtemp(folder)) _root = folder;
        _path = _root;
        if (inner && !_root.empty()) {
            _path = _root + "/" + inner;
            fs::create_directory(_path);
        }
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        if (!_root.empty()) fs::remove_all(_root, ec);
    }
    const std::string &Path() const { return _path; }
    std::string File(const std::string &name) const { return _path + "/" + name; }
    // The names in the folder, sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(_path)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string _root, _path;
};

inline bool Exists(const std::string &path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

inline std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A width x height image whose bytes count up; BILEVEL images are white
// with a black diagonal.
inline ZYNImagePtr MakeImage(int width, int height, ZYNPixelImageFormat format, float pixelSize = 0.5f)
{
    ZYNImagePtr image(new ZYNPixelImage(width, height, format));
    if (format != BILEVEL && !ZYNIsFloatFormat(format)) {
        unsigned char *p = image->GetPixelsToModify();
        const int bytes = width * height * image->GetBytesPerPixel();
        for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    image->SetXPixelSize(pixelSize);
    image->SetYPixelSize(pixelSize);
    return image;
}

// Outside samples that are broken on purpose (bold in their SOURCES.md):
// PNG files with bad signatures and checksums, and the GIF crash tests.
inline std::vector<std::string> BrokenSamples()
{
    const std::string root = ZYN_SHARED_TESTDATA;
    std::vector<std::string> files;
    for (const char *name : {"png/pngsuite/xcrn0g04.png", "png/pngsuite/xcsn0g01.png", "png/pngsuite/xhdn0g08.png",
                             "png/pngsuite/xlfn0g04.png"})
        if (Exists(root + "/" + name)) files.push_back(root + "/" + name);
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(root + "/gif/image-gif/crashtest", ec))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

inline ZYNPixelImageFormat LayoutOf(const ZYNPixelImage *image) { return ZYNPixelImageAccess::Format(*image); }

#ifdef ZYN_TEST_HAVE_LIBTIFF
// An 8-bit grey TIFF of `pages` pages with the given compression.
inline bool MakeTIFF(const std::string &path, uint16_t compression, int pages = 1)
{
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    std::vector<unsigned char> row(16);
    for (int page = 0; page < pages; ++page) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 8);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        if (pages > 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, pages);
        }
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 16; ++x) row[x] = static_cast<unsigned char>(x * 16 + y);
            if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
                TIFFClose(tif);
                return false;
            }
        }
        if (!TIFFWriteDirectory(tif)) {
            TIFFClose(tif);
            return false;
        }
    }
    TIFFClose(tif);
    return true;
}
#endif

// A picture file of the host, written by the raster processor library.
inline bool MakePicture(const std::string &path, int width, int height)
{
    typedef int (*WritePicture)(const char *, int *, int *, const unsigned char *);
    auto write = reinterpret_cast<WritePicture>(
        ZYNThrLibraryManager::GetFunctionAddress("ZYNMMediaRasterProcessor", "wripicdt"));
    if (!write) return false;
    std::vector<unsigned char> planes(static_cast<size_t>(3) * width * height);
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<unsigned char>(i * 5);
    int kind = 0;
    int size[2] = {width, height};
    return write(path.c_str(), &kind, size, planes.data()) == 0;
}

#ifdef ZYN_HAVE_LIBJPEG
struct JPEGFacts
{
    bool read = false;
    int width = 0, height = 0, components = 0;
    unsigned int luminance[64] = {};
};

struct JPEGErrorExit
{
    jpeg_error_mgr manager;
    jmp_buf jump;
};

inline JPEGFacts ReadJPEGFacts(const std::string &path)
{
    JPEGFacts facts;
    const std::string bytes = ReadAll(path);
    if (bytes.empty()) return facts;
    jpeg_decompress_struct cinfo;
    JPEGErrorExit error;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<JPEGErrorExit *>(c->err)->jump, 1); };
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return JPEGFacts();
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    facts.width = static_cast<int>(cinfo.image_width);
    facts.height = static_cast<int>(cinfo.image_height);
    facts.components = cinfo.num_components;
    if (cinfo.quant_tbl_ptrs[0]) {
        for (int i = 0; i < 64; ++i) facts.luminance[i] = cinfo.quant_tbl_ptrs[0]->quantval[i];
        facts.read = true;
    }
    jpeg_destroy_decompress(&cinfo);
    return facts;
}

// The luminance table of the JPEG standard (natural order) scaled for a
// quality the way the IJG coder scales it.
inline std::vector<unsigned int> ExpectedLuminance(int quality)
{
    static const unsigned int base[64] = {
        16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    std::vector<unsigned int> table(64);
    for (int i = 0; i < 64; ++i) {
        long v = (static_cast<long>(base[i]) * scale + 50) / 100;
        table[i] = static_cast<unsigned int>(v < 1 ? 1 : v > 255 ? 255 : v);
    }
    return table;
}
#endif

// ---------------------------------------------------------------------------
// A raster engine that records what it is asked to write and writes nothing.

struct WriteRecord
{
    int calls = 0;
    int memoryCalls = 0;
    int reads = 0;
    ZYNMMImageWriteProp prop;
    ZYNPixelImageFormat layout = BADFORMAT;
    std::string path;
    HRESULT result = S_OK;
};

inline WriteRecord &Recorded()
{
    static WriteRecord record;
    return record;
}

class RecordingEngine : public ZYNMMRasterEngine
{
public:
    RecordingEngine() { AddFormat(new ZYNMMFormatInfo(MMIF_PNG, MMIC_DEFAULT, MMIBPP_24, MMIBPP_24)); }
    HRESULT GetNumberOfPages(const char *, const unsigned char *, int, int &pages) override
    {
        pages = 0;
        return E_FAIL;
    }
    HRESULT GetNumberOfTiles(const char *, const unsigned char *, int, int &tiles) override
    {
        tiles = 0;
        return E_FAIL;
    }
    HRESULT GetImageInfo(const char *, const unsigned char *, int, ZYNMMImageProp &, ZYNMMImageSize &, int) override
    {
        return E_FAIL;
    }
    HRESULT GetImageData(const char *, const unsigned char *, int, ZYNMMColorProfile *&profile, int) override
    {
        profile = nullptr;
        return E_FAIL;
    }
    HRESULT GetImageData(const char *, const unsigned char *, int, ZYNMMImageMetadata &, int) override
    {
        return E_FAIL;
    }
    HRESULT Read(const char *, const unsigned char *, int, ZYNPixelImage *&, int) override
    {
        ++Recorded().reads;
        return E_FAIL;
    }
    HRESULT Write(const ZYNPixelImage *image, unsigned char *&buffer, int &length,
                  const ZYNMMImageWriteProp &prop) override
    {
        WriteRecord &r = Recorded();
        ++r.memoryCalls;
        r.prop = prop;
        r.layout = ZYNPixelImageAccess::Format(*image);
        if (r.result >= 0) {
            buffer = new unsigned char[3]{1, 2, 3};
            length = 3;
        }
        return r.result;
    }
    HRESULT Write(const ZYNPixelImage *image, ZYNUnicodeString path, const ZYNMMImageWriteProp &prop) override
    {
        WriteRecord &r = Recorded();
        ++r.calls;
        r.prop = prop;
        r.layout = ZYNPixelImageAccess::Format(*image);
        r.path = path.ConvertToChar();
        return r.result;
    }
};

inline ZYNMMRasterEngine *RecordingFactory() { return new RecordingEngine; }

// Each case: the stand-in libraries of the administrator's tests, with the
// recording engine as the only engine ("OpenAPI").
class RecordingTest : public standin::StandInTest
{
protected:
    void SetUp() override
    {
        standin::StandInTest::SetUp();
        Recorded() = WriteRecord();
        Present({});
        ZYNThrLibraryManager::RegisterFunction(standin::kOpen, "GetEngineOpenAPI",
                                               reinterpret_cast<void *>(&RecordingFactory));
    }
};
} // namespace fileio
