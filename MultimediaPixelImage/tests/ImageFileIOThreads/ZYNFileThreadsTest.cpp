// Eight threads on the file functions at once, from a fresh process: reads
// by format name and of any format, the administrator's Read, the plain
// readers, file facts, animations and writes of distinct images, while
// another thread keeps changing the favourite engine.  The very first calls
// of the process happen together (the threads start from a barrier), so the
// one-time set-up of the administrator, the engine registry, the last-error
// holder and the engines is raced for real.
//
// Each round runs in a child process of its own (fork), so every round
// starts from no administrator, no registry and no last-error record.  Every
// result is compared with the same call made serially afterwards (same size,
// same pixels, same facts), and each thread must get back its own last error.
#include "PixelImageModel/PixelImageTestSupport.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "SharedTestData.h"
#include "ZYNFormatPlugins.h"
#include "ZYNMMColorProfile.h"
#include "ZYNMMColorProfileFactory.h"
#include "ZYNMMImageMetadata.h"
#include "ZYNMMImageProp.h"
#include "ZYNMMRasterAdministrator.h"
#include "ZYNPixelImage.h"
#include "ZYNVizPixelImageAnimation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// MagickWand (with the libltdl it loads its coder modules through) is an
// outside library built without ThreadSanitizer: its own loads and stores
// are never checked, and neither are the string and memory calls it makes.
// Those calls would otherwise be judged against memory whose shadow a file
// mapping of another thread left behind when the loader reused the address
// for a coder module.  Everything the engine does around MagickWand, and the
// set-up that makes its tables once, stays checked.
extern "C" const char *__tsan_default_suppressions()
{
    return "called_from_lib:libMagickCore-6.Q16.so.6\n"
           "called_from_lib:libMagickWand-6.Q16.so.6\n"
           "called_from_lib:libltdl.so.7\n";
}

namespace
{
namespace fs = std::filesystem;

// Under a sanitizer every call costs many times more: fewer rounds.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif
#else
constexpr bool kUnderSanitizer = false;
#endif

constexpr int kWorkers = 8;

// ---------------------------------------------------------------------------
// What a call gave, as text that two equal results share.

uint64_t Mix(uint64_t hash, const void *data, size_t size)
{
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// Size, layout, pixel sizes and a hash of every pixel (bytes, coded bilevel
// rows or floats).
std::string Fingerprint(const ZYNPixelImage *image)
{
    if (!image) return "no image";
    int width = 0, height = 0;
    image->GetSize(width, height);
    const ZYNPixelImageFormat format = ZYNPixelImageAccess::Format(*image);
    uint64_t hash = 14695981039346656037ull;
    if (const unsigned char *pixels = ZYNPixelImageAccess::Pixels(*image)) {
        hash = Mix(hash, pixels, static_cast<size_t>(width) * height * image->GetBytesPerPixel());
    } else if (const unsigned char *const *runs = ZYNPixelImageAccess::Runs(*image)) {
        const int *lengths = ZYNPixelImageAccess::RunsLength(*image);
        for (int row = 0; row < height; ++row) {
            const int length = lengths ? lengths[row] : 0;
            hash = Mix(hash, &length, sizeof length);
            if (runs[row] && length > 0) hash = Mix(hash, runs[row], static_cast<size_t>(length));
        }
    } else if (const float *floats = ZYNPixelImageAccess::FloatPixels(*image)) {
        const ZYNPixelFormatInfo *info = ZYNGetPixelFormatInfo(format);
        const size_t channels = info ? static_cast<size_t>(info->channels) : 0;
        hash = Mix(hash, floats, static_cast<size_t>(width) * height * channels * sizeof(float));
    }
    char text[160];
    std::snprintf(text, sizeof text, "%dx%d %s %.4fx%.4f mm %s %016llx", width, height, _GetFormat(format),
                  image->GetXPixelSize(), image->GetYPixelSize(), image->IsReadOnly() ? "ro" : "rw",
                  static_cast<unsigned long long>(hash));
    return text;
}

std::string Take(ZYNPixelImage *image)
{
    std::string text = Fingerprint(image);
    if (image) image->Release();
    return text;
}

std::string FingerprintAnimation(ZYNVizPixelImageAnimation *animation)
{
    if (!animation) return "no animation";
    std::ostringstream text;
    int width = 0, height = 0;
    animation->GetSize(width, height);
    float delay = 0, term = 0;
    unsigned int iterations = 0;
    animation->GetFrameDelay(delay);
    animation->GetTermDelay(term);
    animation->GetIterationMax(iterations);
    const unsigned int count = animation->GetFramesCount();
    text << width << "x" << height << " " << count << " frames, delay " << delay << " term " << term << " x"
         << iterations;
    for (unsigned int n = 1; n <= count; ++n) text << " | " << Take(animation->GetFrame(n));
    animation->Release();
    return text.str();
}

// ---------------------------------------------------------------------------
// The calls.

// Where a call may write: a name of its own in the round's folder.
struct Context
{
    std::string folder;
    std::string tag; // the thread or "serial"
    int counter = 0;
    std::string NextPath(const char *stem, const char *extension)
    {
        return folder + "/" + tag + "-" + std::to_string(counter++) + "-" + stem + "." + extension;
    }
};

struct Call
{
    std::string name;
    std::function<std::string(Context &)> run;
};

enum PlainReader { kPNGReader, kJPEGReader, kTIFFReader, kBMPReader, kSGIReader, kGenericReader };

struct Sample
{
    const char *file;       // under the shared test data
    const char *formatName; // CreateFromFile's name for it, or null
    PlainReader reader;
};

const Sample kSamples[] = {
    {"png/pngtest.png", "PNG", kPNGReader},
    {"png/libpng-contrib-pngsuite/ftbbn3p08.png", "PNG", kPNGReader},
    {"jpeg/libjpeg-turbo/testorig.jpg", "JPEG", kJPEGReader},
    {"tiff/libtiff-test/rgb-3c-8b.tiff", "TIFF", kTIFFReader},
    {"tiff/libtiff-test/palette-1c-8b.tiff", "TIFF", kTIFFReader},
    {"tiff/image-rs/fax4.tiff", "TIFF", kTIFFReader},
    {"gif/image-gif/samples/beacon.gif", nullptr, kGenericReader},
    {"gif/image-gif/samples/anim-gr.gif", nullptr, kGenericReader},
    {"bmp/bmpsuite/g/rgb24.bmp", "BMP", kBMPReader},
    {"bmp/bmpsuite/g/pal8rle.bmp", "BMP", kBMPReader},
    {"tga/kimageformats/rgb.tga", nullptr, kGenericReader},
    {"tga/kimageformats/colormapped.tga", nullptr, kGenericReader},
    {"sgi/kimageformats/rgb.rgb", "RGB", kSGIReader},
    {"sgi/kimageformats/testcard_rgba.rgb", "RGBA", kSGIReader},
    {"hdr/kimageformats/rgb.hdr", "HDR", kGenericReader},
};

std::string Shared(const char *file) { return std::string(ZYN_SHARED_TESTDATA) + "/" + file; }

ZYNPixelImage *ReadPlain(PlainReader reader, const char *path)
{
    int status = 0;
    switch (reader) {
    case kPNGReader: return ReadPNGPixelImage(path, READ_WRITE);
    case kJPEGReader: return ReadJPEGPixelImage(path, READ_ONLY);
    case kTIFFReader: return ReadTIFFPixelImage(path, READ_WRITE, 0, &status);
    case kBMPReader: return ReadBMPPixelImage(path, READ_WRITE);
    case kSGIReader: return ReadRGBPixelImage(path, READ_WRITE);
    case kGenericReader: return ReadGenericPixelImage(path, READ_WRITE, 0, &status);
    }
    return nullptr;
}

// The administrator's description of the file.
std::string ImageInfo(const std::string &path)
{
    ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
    if (!administrator) return "no administrator";
    ZYNMMImageProp prop;
    ZYNMMImageSize size;
    const HRESULT result = administrator->GetImageInfo(ZYNUnicodeString(path.c_str()), prop, size, 0);
    std::ostringstream text;
    text << "info " << result << " format " << prop._format << " compression " << prop._comp << " depth "
         << prop._bpp << " " << size._width << "x" << size._height << " " << size._xResolution << "/"
         << size._yResolution << " dpi";
    return text.str();
}

// The file facts, one call each: each asks the engines once, in the order
// of the moment.
void AddFileFactCalls(std::vector<Call> &calls, const std::string &file, const std::string &path)
{
    calls.push_back({"GetImageInfo " + file, [=](Context &) { return ImageInfo(path); }});
    calls.push_back({"ZYNPixelImage::GetNumberOfPages " + file, [=](Context &) {
                         return std::to_string(ZYNPixelImage::GetNumberOfPages(ZYNString(path.c_str())));
                     }});
    calls.push_back({"GetNumberOfPages " + file,
                     [=](Context &) { return std::to_string(GetNumberOfPages(path.c_str())); }});
    calls.push_back({"IsValidBitmapFile " + file, [=](Context &) {
                         return std::to_string(ZYNPixelImage::IsValidBitmapFile(ZYNString(path.c_str())));
                     }});
    calls.push_back({"GetBitmapFileType " + file,
                     [=](Context &) { return std::to_string(GetBitmapFileType(path.c_str())); }});
}

std::vector<unsigned char> Bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void AddSampleCalls(std::vector<Call> &calls)
{
    for (const Sample &sample : kSamples) {
        const std::string path = Shared(sample.file);
        const std::string file = sample.file;
        if (sample.formatName) {
            const std::string name = sample.formatName;
            calls.push_back({"CreateFromFile(" + name + ") " + file, [=](Context &) {
                                 return Take(ZYNPixelImage::CreateFromFile(ZYNString(name.c_str()),
                                                                           ZYNString(path.c_str()), READ_WRITE, 0));
                             }});
        }
        calls.push_back({"CreateFromFile " + file, [=](Context &) {
                             return Take(ZYNPixelImage::CreateFromFile(ZYNString(path.c_str()), READ_ONLY, 0));
                         }});
        calls.push_back({"administrator Read " + file, [=](Context &) {
                             ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
                             if (!administrator) return std::string("no administrator");
                             ZYNPixelImage *image = nullptr;
                             const HRESULT result = administrator->Read(ZYNUnicodeString(path.c_str()), image, 0, 0);
                             return std::to_string(result) + " " + Take(image);
                         }});
        calls.push_back({"plain reader " + file,
                         [=](Context &) { return Take(ReadPlain(sample.reader, path.c_str())); }});
        AddFileFactCalls(calls, file, path);
    }
    // Memory blocks, the page counts of blocks and the generic memory reader.
    for (const char *file : {"png/pngtest.png", "jpeg/libjpeg-turbo/testorig.jpg", "tiff/image-rs/fax4.tiff"}) {
        const std::string path = Shared(file);
        calls.push_back({std::string("memory read ") + file, [=](Context &) {
                             std::vector<unsigned char> block = Bytes(path);
                             int status = 0;
                             ZYNPixelImage *image = ReadMemGenericPixelImage(
                                 block.data(), static_cast<int>(block.size()), READ_WRITE, 0, &status);
                             return "pages " + std::to_string(GetNumberOfPages(block.data(), static_cast<int>(block.size()))) +
                                    " status " + std::to_string(status) + " " + Take(image);
                         }});
    }
}

void AddAnimationCalls(std::vector<Call> &calls)
{
    const std::string gif = Shared("gif/image-gif/samples/anim-gr.gif");
    const std::string mng = Shared("mng/libmng/linux.mng");
    calls.push_back({"GIF animation", [=](Context &) {
                         return FingerprintAnimation(CreateAnimationFromFile(ZYNUnicodeString(gif.c_str())));
                     }});
    calls.push_back({"GIF animation on demand", [=](Context &) {
                         ZYNUnicodeString name(gif.c_str());
                         return FingerprintAnimation(
                             ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(name, 1));
                     }});
    calls.push_back({"MNG animation", [=](Context &) {
                         return FingerprintAnimation(CreateAnimationFromMNGFile(ZYNUnicodeString(mng.c_str())));
                     }});
}

// A picture of its own for every write: the pattern follows the seed.
ZYNPixelImage *Pattern(ZYNPixelImageFormat format, int width, int height, int seed)
{
    const bool bilevel = format == BILEVEL;
    ZYNPixelImage *image = new ZYNPixelImage(width, height, bilevel ? L : format);
    unsigned char *pixels = image->GetPixelsToModify();
    const int bytes = width * height * image->GetBytesPerPixel();
    for (int i = 0; i < bytes; ++i) pixels[i] = static_cast<unsigned char>((i * 13 + seed * 29) ^ (i / 7));
    if (bilevel) image->ChangeFormat(BILEVEL);
    image->SetXPixelSize(0.25f);
    image->SetYPixelSize(0.25f);
    return image;
}

struct WriteCase
{
    const char *name;
    const char *extension;
    ZYNPixelImageFormat format;
};

const WriteCase kWrites[] = {
    {"PNG", "png", RGBA},       {"BMP", "bmp", RGB},         {"TIFF", "tif", RGB}, {"TIFFG4", "tif", BILEVEL},
    {"TIFFGREY", "tif", L},     {"JPEG", "jpg", RGB},        {"TGA", "tga", RGBA}, {"RGB", "rgb", RGB},
    {"HDR", "hdr", RGB},        {"PCX", "pcx", RGB},
};

// Writes the image and reads the file back: the result code and what was read.
std::string WriteAndReadBack(const ZYNPixelImage &image, const char *format, const std::string &path)
{
    const int result = image.WriteToFile(ZYNString(format), ZYNString(path.c_str()));
    std::string text = "wrote " + std::to_string(result) + ", read " +
                       Take(ZYNPixelImage::CreateFromFile(ZYNString(path.c_str()), READ_WRITE, 0));
    std::remove(path.c_str());
    return text;
}

void AddWriteCalls(std::vector<Call> &calls)
{
    int seed = 0;
    for (const WriteCase &write : kWrites) {
        ++seed;
        calls.push_back({std::string("WriteToFile ") + write.name, [=](Context &context) {
                             ZYNImagePtr image(Pattern(write.format, 37, 23, seed));
                             return WriteAndReadBack(*image, write.name, context.NextPath("w", write.extension));
                         }});
    }
    // A folder that is not plain ASCII: written through a temporary file.
    calls.push_back({"WritePixelImageToFile", [](Context &context) {
                         ZYNImagePtr image(Pattern(RGB, 19, 11, 77));
                         const std::string path = context.NextPath("\xC3\xA9t\xC3\xA9", "png");
                         const ZYNString format("PNG");
                         const ZYNUnicodeString target(path.c_str());
                         const int result = WritePixelImageToFile(image.get(), &format, &target);
                         std::string text = "wrote " + std::to_string(result) + ", read " +
                                            Take(ZYNPixelImage::CreateFromFile(ZYNString(path.c_str()), READ_WRITE, 0));
                         std::remove(path.c_str());
                         return text;
                     }});
}

// Calls that only read one image all threads share: writes of it to files
// and blocks of their own, copies, zooms, cuts and turns.
std::vector<Call> SharedImageCalls(const ZYNPixelImage *image)
{
    std::vector<Call> calls;
    for (const WriteCase &write : {WriteCase{"PNG", "png", RGBA}, WriteCase{"BMP", "bmp", RGB},
                                   WriteCase{"TIFF", "tif", RGB}, WriteCase{"JPEG", "jpg", RGB},
                                   WriteCase{"TIFFG4", "tif", BILEVEL}, WriteCase{"TGA", "tga", RGBA}})
        calls.push_back({std::string("shared image WriteToFile ") + write.name, [=](Context &context) {
                             return WriteAndReadBack(*image, write.name, context.NextPath("s", write.extension));
                         }});
    calls.push_back({"shared image to a PNG block", [=](Context &) {
                         unsigned char *block = nullptr;
                         int length = 0;
                         const int result = WriteToMemoryPNGPixelImage(image, &block, &length, 0);
                         std::string text = "wrote " + std::to_string(result) + ", read " +
                                            Take(block ? ReadMemoryPNGPixelImage(block, length, READ_WRITE) : nullptr);
                         delete[] block;
                         return text;
                     }});
    calls.push_back({"shared image copies", [=](Context &) {
                         return Take(image->Duplicate()) + " | " + Take(image->Duplicate(L)) + " | " +
                                Take(image->Duplicate(BILEVEL));
                     }});
    calls.push_back({"shared image zoom, cut and turn", [=](Context &) {
                         return Take(image->CreateZoomedImage(0.5f, 3)) + " | " + Take(image->CreateZoomedImage(77, 31, 2)) +
                                " | " + Take(image->CreateSubImage(3, 2, 40, 30)) + " | " +
                                Take(image->CreateRotatedImage(90));
                     }});
    return calls;
}

std::vector<Call> AllCalls()
{
    std::vector<Call> calls;
    AddSampleCalls(calls);
    AddAnimationCalls(calls);
    AddWriteCalls(calls);
    return calls;
}

// ---------------------------------------------------------------------------
// Failing calls, one error key per thread.

struct ErrorCall
{
    const char *key;
    std::function<void(const std::string &folder)> fail;
};

std::vector<ErrorCall> ErrorCalls()
{
    return {
        {"ReadOnly",
         [](const std::string &) {
             ZYNImagePtr image(new ZYNPixelImage(2, 2, RGB));
             image->LockAsReadOnly();
             image->GetPixelsToModify();
         }},
        {"Format",
         [](const std::string &) {
             ZYNImagePtr image(new ZYNPixelImage(2, 2, L));
             image->ModifyColor(1, 2, 3, 4, 5, 6);
         }},
        {"BgColorSmall",
         [](const std::string &) {
             unsigned char colours[12];
             ZYNImagePtr image(new ZYNPixelImage(19, 50, RGB));
             image->GetBgColor(colours, 1);
         }},
        {"BgColorS4",
         [](const std::string &) {
             unsigned char colours[12];
             ZYNImagePtr image(new ZYNPixelImage(19, 50, RGB));
             image->GetBgColor(colours, 0);
         }},
        {"InternalErrorFormat",
         [](const std::string &) {
             ZYNImagePtr image(new ZYNPixelImage());
             image->GetBytesPerPixel();
         }},
        {"Size Error",
         [](const std::string &) {
             ZYNImagePtr image(new ZYNPixelImage(0, 1, L_f, static_cast<float *>(nullptr), DO_NOT_DEALLOCATE));
         }},
        {"Allocation Error", [](const std::string &) { ZYNImagePtr image(new ZYNPixelImage(0, 5, RGBA_f)); }},
        {"InvalidFile",
         [](const std::string &folder) { ZYNPixelImage::GetNumberOfPages(ZYNString((folder + "/notes.txt").c_str())); }},
    };
}

std::string TakeError()
{
    const ZYNUnicodeString *message = ZYNPixelImage::GetLastError();
    return message ? message->ConvertToChar() : "(null)";
}

// ---------------------------------------------------------------------------
// One round, in its own process.

// Every thread waits here until all have arrived, then all go at once.
class StartLine
{
public:
    explicit StartLine(int count) : _waiting(count) {}
    void Arrive()
    {
        _waiting.fetch_sub(1);
        while (_waiting.load() > 0) std::this_thread::yield();
    }

private:
    std::atomic<int> _waiting;
};

struct Outcome
{
    size_t call;
    std::string result;
};

const char *const kFavourites[] = {"GDIPLUS", "OPENAPI", "SNOWBOUND"};
const char *const kFavouriteNames[] = {"GDIplus", "OpenAPI", "Snowbound"};

struct Round
{
    int passes = 1;
    std::string folder;
    std::vector<Call> calls;
    std::vector<Call> sharedCalls; // on the shared image, after the first calls
    std::vector<std::vector<Outcome>> sharedOutcomes = std::vector<std::vector<Outcome>>(kWorkers);
    std::vector<ErrorCall> errors;
    std::vector<std::vector<Outcome>> outcomes = std::vector<std::vector<Outcome>>(kWorkers);
    // What each thread's GetLastError gave after its failing call, then again.
    std::vector<std::vector<std::pair<std::string, std::string>>> lastErrors =
        std::vector<std::vector<std::pair<std::string, std::string>>>(kWorkers);
    std::vector<std::string> firstErrors = std::vector<std::string>(kWorkers);
    std::vector<std::string> failures;
    std::atomic<int> favouriteSlips{0};
    std::string lastFavourite;
};

void Work(Round &round, int thread, StartLine &start)
{
    Context context{round.folder, "t" + std::to_string(thread)};
    const ErrorCall &error = round.errors[static_cast<size_t>(thread) % round.errors.size()];
    start.Arrive();
    round.firstErrors[thread] = TakeError();
    const size_t count = round.calls.size();
    for (int pass = 0; pass < round.passes; ++pass) {
        for (size_t k = 0; k < count; ++k) {
            // Each thread starts on other files, so the first calls differ.
            const size_t call = (k + static_cast<size_t>(thread) * (count / kWorkers + 1) + pass) % count;
            round.outcomes[thread].push_back({call, round.calls[call].run(context)});
            if (k % 3 == 0) {
                error.fail(round.folder);
                // Leave the other threads time to fail meanwhile.
                std::this_thread::yield();
                std::string first = TakeError();
                round.lastErrors[thread].emplace_back(std::move(first), TakeError());
            }
        }
    }
}

// Runs every call on the shared image, in another order in each thread.
void WorkOnSharedImage(Round &round, int thread, StartLine &start)
{
    Context context{round.folder, "s" + std::to_string(thread)};
    start.Arrive();
    const size_t count = round.sharedCalls.size();
    for (int pass = 0; pass < round.passes; ++pass)
        for (size_t k = 0; k < count; ++k) {
            const size_t call = (k + static_cast<size_t>(thread) + pass) % count;
            round.sharedOutcomes[thread].push_back({call, round.sharedCalls[call].run(context)});
        }
}

// Changes the favourite engine until the workers end, checking that what it
// set is what the administrator keeps: reads by other threads must not
// change it.
void ChangeFavourites(Round &round, StartLine &start, const std::atomic<bool> &done)
{
    start.Arrive();
    ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
    if (!administrator) return;
    size_t i = 0;
    do {
        const size_t which = i++ % 3;
        administrator->SetFavoriteEngine(ZYNUnicodeString(kFavourites[which]));
        for (int look = 0; look < 20; ++look) {
            if (administrator->GetFavoriteEngine() != ZYNUnicodeString(kFavouriteNames[which])) round.favouriteSlips++;
            std::this_thread::yield();
        }
    } while (!done.load());
    administrator->SetFavoriteEngine(ZYNUnicodeString("GDIPLUS"));
    round.lastFavourite = "GDIplus";
}

void Fail(Round &round, const std::string &what) { round.failures.push_back(what); }

// The old road reads Radiance files only by the format name "HDR"; the
// GDI+ bridge reads no Targa files and writes neither Targa, PCX nor SGI
// files.
bool ReadsNothingOnThisRoad(const std::string &call)
{
    if (UseNewImageAPI()) return false;
    const auto has = [&](const char *part) { return call.find(part) != std::string::npos; };
    if (call == "CreateFromFile hdr/kimageformats/rgb.hdr" || call == "plain reader hdr/kimageformats/rgb.hdr" ||
        call == "WriteToFile HDR")
        return true;
    return ZYNGDIPlus_RM_Activation() == ZYNGDIPlusOn_RMOff &&
           (has(".tga") || has("WriteToFile TGA") || has("WriteToFile PCX") || call == "WriteToFile RGB");
}

void CheckAgainstSerialRuns(Round &round, const std::vector<Call> &calls,
                            const std::vector<std::vector<Outcome>> &outcomes)
{
    ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
    if (!administrator) return Fail(round, "no administrator");
    // What the favourite engine was during a call is not known: any of the
    // three the other thread set is an acceptable order.
    std::vector<std::set<std::string>> acceptable(calls.size());
    Context serial{round.folder, "serial"};
    for (const char *favourite : kFavourites) {
        administrator->SetFavoriteEngine(ZYNUnicodeString(favourite));
        for (size_t call = 0; call < calls.size(); ++call) acceptable[call].insert(calls[call].run(serial));
    }
    for (size_t call = 0; call < calls.size(); ++call) {
        const Call &c = calls[call];
        for (const std::string &result : acceptable[call])
            if ((result.find("no image") != std::string::npos || result.find("no animation") != std::string::npos) &&
                !ReadsNothingOnThisRoad(c.name))
                Fail(round, c.name + ": the serial call read nothing: " + result);
        // A read by format name "PNG" asks the open-library engine first
        // whatever the favourite is.
        if (c.name.rfind("CreateFromFile(PNG)", 0) == 0 && acceptable[call].size() != 1)
            Fail(round, c.name + ": the engine order depended on the favourite");
    }
    for (int thread = 0; thread < kWorkers; ++thread)
        for (const Outcome &outcome : outcomes[thread])
            if (!acceptable[outcome.call].count(outcome.result)) {
                std::string serial;
                for (const std::string &s : acceptable[outcome.call]) serial += "\n      serial: " + s;
                Fail(round, "thread " + std::to_string(thread) + ", " + calls[outcome.call].name +
                                ":\n      got:    " + outcome.result + serial);
            }
}

void CheckLastErrors(Round &round)
{
    for (int thread = 0; thread < kWorkers; ++thread) {
        if (!round.firstErrors[thread].empty())
            Fail(round, "thread " + std::to_string(thread) + " began with the error \"" + round.firstErrors[thread] + "\"");
        const ErrorCall &error = round.errors[static_cast<size_t>(thread) % round.errors.size()];
        const std::string own = CatalogMessage(error.key);
        for (const auto &seen : round.lastErrors[thread]) {
            if (seen.first != own)
                Fail(round, "thread " + std::to_string(thread) + " expected its error \"" + own + "\", got \"" +
                                seen.first + "\"");
            if (!seen.second.empty())
                Fail(round, "thread " + std::to_string(thread) + ": a second GetLastError gave \"" + seen.second + "\"");
        }
    }
    // Each failing call raises the key it is meant to raise.
    for (const ErrorCall &error : round.errors) {
        TakeError();
        error.fail(round.folder);
        const std::string message = TakeError();
        if (message != CatalogMessage(error.key) || message.empty())
            Fail(round, std::string("the call for \"") + error.key + "\" left \"" + message + "\"");
    }
}

void CheckFavourite(Round &round)
{
    if (round.favouriteSlips.load() != 0)
        Fail(round, std::to_string(round.favouriteSlips.load()) +
                        " times the favourite was not the one the changing thread had set");
    ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
    if (!administrator) return;
    if (administrator->GetFavoriteEngine().ConvertToUTF8().Std() != round.lastFavourite)
        Fail(round, "the favourite after the round is " + administrator->GetFavoriteEngine().ConvertToUTF8().Std());
    // A read by format name keeps the caller's favourite too.
    ZYNImagePtr image(ZYNPixelImage::CreateFromFile(ZYNString("PNG"), ZYNString(Shared("png/pngtest.png").c_str()),
                                                    READ_WRITE, 0));
    ZYNImagePtr any(ZYNPixelImage::CreateFromFile(ZYNString(Shared("png/pngtest.png").c_str()), READ_WRITE, 0));
    if (!image || !any) Fail(round, "pngtest.png was not read serially");
    if (administrator->GetFavoriteEngine().ConvertToUTF8().Std() != round.lastFavourite)
        Fail(round, "CreateFromFile changed the favourite to " + administrator->GetFavoriteEngine().ConvertToUTF8().Std());
}

// The round in this process: the workers and the favourite changer start
// together; then the results are checked.  The failures, one per line.
std::vector<std::string> RunRound(int passes)
{
    Round round;
    round.passes = passes;
    char folder[] = "/tmp/zyn-threads-XXXXXX";
    if (!mkdtemp(folder)) return {"no scratch folder"};
    round.folder = folder;
    std::ofstream(round.folder + "/notes.txt") << "not an image\n";
    round.calls = AllCalls();
    round.errors = ErrorCalls();

    StartLine start(kWorkers + 1);
    std::atomic<bool> done{false};
    std::thread changer(ChangeFavourites, std::ref(round), std::ref(start), std::cref(done));
    std::vector<std::thread> workers;
    for (int thread = 0; thread < kWorkers; ++thread) workers.emplace_back(Work, std::ref(round), thread, std::ref(start));
    for (std::thread &worker : workers) worker.join();
    done.store(true);
    changer.join();

    // With a colour profile and metadata, which every copy shares.
    ZYNImagePtr shared(Pattern(RGBA, 53, 41, 5));
    if (ZYNMMColorProfile *profile = ZYNMMColorProfileFactory::CreateSRGBColorProfile()) {
        shared->AssignColorProfile(profile, 0);
        profile->Release();
    }
    ZYNMMImageMetadata *metadata = new ZYNMMImageMetadata();
    shared->SetMetadata(metadata);
    metadata->Release();
    round.sharedCalls = SharedImageCalls(shared.get());
    StartLine sharedStart(kWorkers);
    workers.clear();
    for (int thread = 0; thread < kWorkers; ++thread)
        workers.emplace_back(WorkOnSharedImage, std::ref(round), thread, std::ref(sharedStart));
    for (std::thread &worker : workers) worker.join();

    CheckFavourite(round);
    CheckLastErrors(round);
    CheckAgainstSerialRuns(round, round.calls, round.outcomes);
    CheckAgainstSerialRuns(round, round.sharedCalls, round.sharedOutcomes);
    std::error_code ec;
    fs::remove_all(round.folder, ec);
    return round.failures;
}

enum Road
{
    kNewRoad,        // through the raster administrator
    kFormatLibraries, // the old road, to the format libraries
    kCodecBridge,    // the old road, to the GDI+ bridge
};

// Runs `rounds` rounds, each in a new child process whose file requests take
// `road`.
void RunRounds(int rounds, int passes, Road road = kNewRoad)
{
    for (int r = 0; r < rounds; ++r) {
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Read once, at the first call, as the application's
            // environment would set them.
            if (road != kNewRoad) setenv("UseOldImageAPI", "1", 1);
            if (road == kCodecBridge) setenv("ZYNGDIPlusOn_RMOff", "1", 1);
            const std::vector<std::string> failures = RunRound(passes);
            for (size_t i = 0; i < failures.size() && i < 40; ++i) std::fprintf(stderr, "  %s\n", failures[i].c_str());
            if (failures.size() > 40) std::fprintf(stderr, "  ... %zu failures in all\n", failures.size());
            std::fflush(stderr);
            // exit, not _exit: the sanitizers report at exit.
            std::exit(failures.empty() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "round " << r << " ended by signal " << WTERMSIG(status);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << r << " failed (see above)";
        }
        if (::testing::Test::HasFailure()) return;
    }
}

} // namespace

// The first calls of a process, all at once: nothing is set up before them.
TEST(FileThreads, FirstCallsOfAFreshProcessComeFromEightThreads)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    RunRounds(kUnderSanitizer ? 2 : 6, 1);
}

// More of the same: several passes over every call per round.
TEST(FileThreads, Stress)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    RunRounds(kUnderSanitizer ? 1 : 4, kUnderSanitizer ? 2 : 4);
}

// The same on the old road: the format libraries and their file-type
// library, and the GDI+ bridge, with no administrator between.
TEST(FileThreads, OldRoadToTheFormatLibraries)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    RunRounds(kUnderSanitizer ? 1 : 3, 1, kFormatLibraries);
}

TEST(FileThreads, OldRoadToTheCodecBridge)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    RunRounds(kUnderSanitizer ? 1 : 3, 1, kCodecBridge);
}
