// Stand-ins for the outside libraries of the raster administrator, registered
// in-process under the real library and function names: scripted raster
// engines for the three engine libraries, and scripted functions of the
// raster processor and of XLEGBMP.  Each test case gets a fresh engine
// registry loaded from these, so no case sees the engines of another.
#pragma once

#include "ImageFileIO/Administrator/ZYNMMRasterEngineRegistry.h"
#include "ImageFileIO/Administrator/ZYNRasterProcessorCodecs.h"
#include "ZYNErrors.h"
#include "ZYNFile.h"
#include "ZYNMMRasterAdministrator.h"
#include "ZYNMMRasterEngine.h"
#include "ZYNMMResultCodes.h"
#include "ZYNPixelImage.h"
#include "ZYNThrLibraryManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace standin
{
// What one stand-in engine does.  Every operation logs "<engine>:<operation>"
// and then, unless it raises, gives the scripted result.
struct EngineScript
{
    enum Raise { kNone, kZYNError, kOtherError };
    Raise raise = kNone;
    HRESULT result = E_FAIL;
    // Read: make an image (2 x 2 RGB, pixel sizes `pixelSize`) when the path
    // names an existing file, or always for a block.
    bool readsExistingFiles = false;
    float pixelSize = 0.5f;
    // GetImageInfo on success.
    ZYNMMImageFormat format = MMIF_INVALID;
    int count = 0; // pages and tiles
};

struct World
{
    std::map<std::string, EngineScript> scripts;
    std::vector<std::string> calls;       // "<engine>:<operation>"
    std::vector<std::string> paths;       // the path each Read got ("<block>" for memory)
    std::set<std::string> present;        // engine names whose library answers
    std::vector<std::string> factoryCalls; // library functions asked for an engine
};

inline World &TheWorld()
{
    static World world;
    return world;
}

class ScriptedEngine : public ZYNMMRasterEngine
{
public:
    explicit ScriptedEngine(const char *name) : _name(name)
    {
        AddFormat(new ZYNMMFormatInfo(MMIF_BMP, MMIC_DEFAULT, MMIBPP_24, MMIBPP_24));
        AddFormat(new ZYNMMFormatInfo(MMIF_JPEG, MMIC_JPEG, MMIBPP_24, MMIBPP_24));
    }

    HRESULT GetNumberOfPages(const char *path, const unsigned char *, int, int &pages) override
    {
        pages = Step("pages", path).count;
        return Script().result;
    }
    HRESULT GetNumberOfTiles(const char *path, const unsigned char *, int, int &tiles) override
    {
        tiles = Step("tiles", path).count;
        return Script().result;
    }
    HRESULT GetImageInfo(const char *path, const unsigned char *, int, ZYNMMImageProp &prop, ZYNMMImageSize &size,
                         int) override
    {
        const EngineScript &s = Step("info", path);
        if (SUCCEEDED(s.result)) {
            prop._format = s.format;
            size._width = 2;
            size._height = 2;
        }
        return s.result;
    }
    HRESULT GetImageData(const char *path, const unsigned char *, int, ZYNMMColorProfile *&profile, int) override
    {
        profile = nullptr;
        return Step("profile", path).result;
    }
    HRESULT GetImageData(const char *path, const unsigned char *, int, ZYNMMImageMetadata &, int) override
    {
        return Step("metadata", path).result;
    }
    HRESULT Read(const char *path, const unsigned char *, int, ZYNPixelImage *&image, int) override
    {
        TheWorld().paths.push_back(path ? path : "<block>");
        const EngineScript &s = Step("read", path);
        if (s.readsExistingFiles && (!path || ZYNFileAccess(ZYNUnicodeString(path), 0) == 0)) {
            image = new ZYNPixelImage(2, 2, RGB);
            image->SetXPixelSize(s.pixelSize);
            image->SetYPixelSize(s.pixelSize);
            return S_OK;
        }
        return s.result;
    }
    HRESULT Write(const ZYNPixelImage *, unsigned char *&buffer, int &length, const ZYNMMImageWriteProp &) override
    {
        buffer = nullptr;
        length = 0;
        return Step("writemem", nullptr).result;
    }
    HRESULT Write(const ZYNPixelImage *, ZYNUnicodeString path, const ZYNMMImageWriteProp &) override
    {
        return Step("write", path.ConvertToChar()).result;
    }

    // The protected parts, for the tests of the base.
    using ZYNMMRasterEngine::AddFormat;
    using ZYNMMRasterEngine::GetFormatsList;

private:
    EngineScript &Script() { return TheWorld().scripts[_name]; }
    const EngineScript &Step(const char *operation, const char *)
    {
        TheWorld().calls.push_back(_name + ":" + operation);
        const EngineScript &s = Script();
        if (s.raise == EngineScript::kZYNError) ZYNThrow(new ZYNError("StandInEngine", operation));
        if (s.raise == EngineScript::kOtherError) throw std::runtime_error(operation);
        return s;
    }
    std::string _name;
};

template <const char *Library, const char *Engine>
ZYNMMRasterEngine *Factory()
{
    TheWorld().factoryCalls.push_back(Library);
    if (!TheWorld().present.count(Engine)) return nullptr;
    return new ScriptedEngine(Engine);
}

constexpr char kSB[] = "ZYNMMRasterEngineSB";
constexpr char kIM[] = "ZYNMMRasterEngineIM";
constexpr char kGDI[] = "ZYNMMRasterEngineGDIplus";
constexpr char kOpen[] = "ZYNMMRasterEngineOpenAPI";
constexpr char kSnowbound[] = "Snowbound";
constexpr char kImageMagick[] = "ImageMagick";
constexpr char kGDIplus[] = "GDIplus";
constexpr char kOpenAPI[] = "OpenAPI";

struct EngineLibraryRow
{
    const char *library;
    const char *function;
    ZYNMMGetEngineFunction factory;
};

inline const std::vector<EngineLibraryRow> &EngineLibraries()
{
    static const std::vector<EngineLibraryRow> rows = {
        {kSB, "GetEngineSB", &Factory<kSB, kSnowbound>},
        {kIM, "GetEngineIM", &Factory<kIM, kImageMagick>},
        {kGDI, "GetEngineGDIplus", &Factory<kGDI, kGDIplus>},
        {kOpen, "GetEngineOpenAPI", &Factory<kOpen, kOpenAPI>},
    };
    return rows;
}

// ---------------------------------------------------------------------------
// The raster processor and XLEGBMP.

struct ProcessorScript
{
    enum Raise { kNone, kInternal, kOther };
    // ReadRGB: an image of this size and format, or null.
    bool rgbGives = true;
    int rgbWidth = 3;
    int rgbHeight = 2;
    ZYNPixelImageFormat rgbFormat = RGB;
    float rgbPixelSize = 0.5f;
    Raise rgbRaise = kNone;
    int rgbCalls = 0;
    std::string rgbPath;
    // WriteRGB
    int writeRGBResult = 0;
    Raise writeRGBRaise = kNone;
    int writeRGBCalls = 0;
    std::string writeRGBPath;
    // ripicrhd / ripicrdt
    int headerResult = 0;
    int pictureWidth = 4;
    int pictureHeight = 3;
    Raise headerRaise = kNone;
    int dataResult = 0;
    Raise dataRaise = kNone;
    int dataCalls = 0;
    int factor[2] = {0, 0};
    // WritePixels2HPRTL
    int hprtlResult = 0;
    Raise hprtlRaise = kNone;
    int hprtlCalls = 0;
    std::vector<unsigned char> hprtlPixels;
    int hprtlWidth = 0, hprtlHeight = 0, hprtlB = 0;
    float hprtlXSize = 0, hprtlYSize = 0, hprtlA = 0, hprtlC = 0;
    std::string hprtlPath;
    // ReadBmpFileForIrix64
    int bmpWidth = 2;
    int bmpHeight = 1;
    int bmpCalls = 0;
};

inline ProcessorScript &Processor()
{
    static ProcessorScript script;
    return script;
}

inline void RaiseAs(ProcessorScript::Raise raise)
{
    if (raise == ProcessorScript::kInternal) ZYNThrow(new ZYNInternalError("StandIn", "internal"));
    if (raise == ProcessorScript::kOther) ZYNThrow(new ZYNError("StandIn", "other"));
}

inline ZYNPixelImage *StandInReadRGB(const ZYNString *path)
{
    ProcessorScript &p = Processor();
    ++p.rgbCalls;
    p.rgbPath = path ? path->ConvertToChar() : "";
    RaiseAs(p.rgbRaise);
    if (!p.rgbGives) return nullptr;
    ZYNPixelImage *image = new ZYNPixelImage(p.rgbWidth, p.rgbHeight, p.rgbFormat);
    image->SetXPixelSize(p.rgbPixelSize);
    image->SetYPixelSize(p.rgbPixelSize);
    return image;
}

inline int StandInWriteRGB(const ZYNString *path, const ZYNPixelImage *)
{
    ProcessorScript &p = Processor();
    ++p.writeRGBCalls;
    p.writeRGBPath = path ? path->ConvertToChar() : "";
    RaiseAs(p.writeRGBRaise);
    return p.writeRGBResult;
}

inline int StandInPictureHeader(const char *, int *kind, int *size)
{
    ProcessorScript &p = Processor();
    RaiseAs(p.headerRaise);
    if (*kind != 0 || size[0] != 100 || size[1] != 100) return 99; // the contract's starting values
    size[0] = p.pictureWidth;
    size[1] = p.pictureHeight;
    return p.headerResult;
}

// Plane value: 10 * row + column, plus 0, 100 or 200 for red, green, blue.
inline int StandInPictureData(const char *, int *, int *factor, int *size, unsigned char *pixels)
{
    ProcessorScript &p = Processor();
    ++p.dataCalls;
    p.factor[0] = factor[0];
    p.factor[1] = factor[1];
    RaiseAs(p.dataRaise);
    const int w = size[0], h = size[1];
    for (int plane = 0; plane < 3; ++plane)
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x)
                pixels[plane * w * h + r * w + x] = static_cast<unsigned char>(plane * 100 + 10 * r + x);
    return p.dataResult;
}

inline int StandInHPRTL(unsigned char *rgb, int width, int height, float xSize, float ySize, const char *path,
                        float a, int b, float c)
{
    ProcessorScript &p = Processor();
    ++p.hprtlCalls;
    p.hprtlPixels.assign(rgb, rgb + static_cast<size_t>(width) * height * 3);
    p.hprtlWidth = width;
    p.hprtlHeight = height;
    p.hprtlXSize = xSize;
    p.hprtlYSize = ySize;
    p.hprtlPath = path;
    p.hprtlA = a;
    p.hprtlB = b;
    p.hprtlC = c;
    RaiseAs(p.hprtlRaise);
    return p.hprtlResult;
}

inline unsigned char *StandInReadBmp64(const ZYNString *, int *width, int *height)
{
    ProcessorScript &p = Processor();
    ++p.bmpCalls;
    *width = p.bmpWidth;
    *height = p.bmpHeight;
    if (p.bmpWidth < 1 || p.bmpHeight < 1) return new unsigned char[1];
    unsigned char *pixels = new unsigned char[static_cast<size_t>(p.bmpWidth) * p.bmpHeight * 3];
    for (int i = 0; i < p.bmpWidth * p.bmpHeight * 3; ++i) pixels[i] = static_cast<unsigned char>(i + 1);
    return pixels;
}

struct ProcessorFunction
{
    const char *library;
    const char *function;
    void *address;
};

inline std::vector<ProcessorFunction> ProcessorFunctions()
{
    return {
        {kZYNRasterProcessor, kZYNReadRGBFunction, reinterpret_cast<void *>(&StandInReadRGB)},
        {kZYNRasterProcessor, kZYNWriteRGBFunction, reinterpret_cast<void *>(&StandInWriteRGB)},
        {kZYNRasterProcessor, kZYNPictureHeaderFunction, reinterpret_cast<void *>(&StandInPictureHeader)},
        {kZYNRasterProcessor, kZYNPictureDataFunction, reinterpret_cast<void *>(&StandInPictureData)},
        {kZYNRasterProcessor, kZYNWriteHPRTLFunction, reinterpret_cast<void *>(&StandInHPRTL)},
        {kZYNXLEGBMP, kZYNReadBmp64Function, reinterpret_cast<void *>(&StandInReadBmp64)},
    };
}

inline void RegisterProcessor(bool on)
{
    for (const ProcessorFunction &f : ProcessorFunctions())
        ZYNThrLibraryManager::RegisterFunction(f.library, f.function, on ? f.address : nullptr);
    ZYNRasterProcessorCodecs::ForgetFunctionAddresses();
}

// Names under which no library exists: the codecs then find nothing, even
// where the real raster processor and XLEGBMP are built.
constexpr const char *kNoProcessor = "ZYNMMediaRasterProcessorAbsent";
constexpr const char *kNoBMPLibrary = "XLEGBMPAbsent";

// Takes the raster processor and XLEGBMP away.
inline void ProcessorGone()
{
    RegisterProcessor(false);
    ZYNRasterProcessorCodecs::UseLibraries(kNoProcessor, kNoBMPLibrary);
}

// Keeps the variable as the test sets it and puts it back afterwards.
class ScopedEnv
{
public:
    explicit ScopedEnv(const char *name) : _name(name)
    {
        const char *value = std::getenv(name);
        _had = value != nullptr;
        if (_had) _value = value;
    }
    ~ScopedEnv()
    {
        if (_had)
            setenv(_name.c_str(), _value.c_str(), 1);
        else
            unsetenv(_name.c_str());
    }
    void Set(const char *value) { setenv(_name.c_str(), value, 1); }
    void Unset() { unsetenv(_name.c_str()); }

private:
    std::string _name;
    std::string _value;
    bool _had = false;
};

// Each case: stand-in libraries registered under the real names, a fresh
// registry in place of the process one, no administrator instance, a fresh
// raster processor with every function present.
class StandInTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        World &w = TheWorld();
        w = World();
        Processor() = ProcessorScript();
        for (const EngineLibraryRow &row : EngineLibraries())
            ZYNThrLibraryManager::RegisterFunction(row.library, row.function, reinterpret_cast<void *>(row.factory));
        RegisterProcessor(true);
        _printIM.Unset();
        _graphicPath.Unset();
        _previous = ZYNMMRasterEngineRegistry::ExchangeRegistry(new ZYNMMRasterEngineRegistry);
        ZYNMMRasterAdministrator::DestroyInstance();
    }
    void TearDown() override
    {
        ZYNMMRasterAdministrator::DestroyInstance();
        delete ZYNMMRasterEngineRegistry::ExchangeRegistry(_previous);
        for (const EngineLibraryRow &row : EngineLibraries())
            ZYNThrLibraryManager::RegisterFunction(row.library, row.function, nullptr);
        RegisterProcessor(false);
        ZYNRasterProcessorCodecs::UseLibraries(nullptr, nullptr);
    }

    // Engines present for this case; the others' libraries answer null.
    static void Present(std::initializer_list<const char *> names)
    {
        TheWorld().present.clear();
        for (const char *n : names) TheWorld().present.insert(n);
    }
    static EngineScript &Script(const char *engine) { return TheWorld().scripts[engine]; }
    static std::vector<std::string> &Calls() { return TheWorld().calls; }

    ScopedEnv _printIM{"ZYNPRINT_IM"};
    ScopedEnv _graphicPath{"ZYNGraphicPath"};

private:
    ZYNMMRasterEngineRegistry *_previous = nullptr;
};

} // namespace standin
