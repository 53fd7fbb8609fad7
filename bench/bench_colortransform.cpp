// Speed of colour transforms on a photo-sized RGB image (4000 x 3000): the
// image's ApplyColorProfile from sRGB into a wide-gamut RGB profile (made
// here with Adobe-RGB-like primaries and gamma 2.2) beside LittleCMS's
// cmsDoTransform on the same pixels in the same run, once with the transform
// made per call (what ApplyColorProfile has to do) and once with it made
// beforehand.  ZYNMMColorTransform::DoTransform with a prepared transform
// shows the cost of the library's own path without the transform creation.
// Every call starts from the same pixels (restored outside the timing).
#include "ZYNMMColorProfile.h"
#include "ZYNMMColorProfileFactory.h"
#include "ZYNMMColorTransform.h"
#include "ZYNPixelImage.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

// Picture-like bytes: smooth gradients with a little noise.
const std::vector<unsigned char> &Photo()
{
    static const std::vector<unsigned char> photo = [] {
        std::vector<unsigned char> p(kPixels * 3);
        uint32_t noise = 12345;
        size_t i = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c) {
                    noise = noise * 1664525u + 1013904223u;
                    p[i++] = static_cast<unsigned char>(((x / 7 + y / 5 + 50 * c) & 0xFF) ^ ((noise >> 29) & 3));
                }
        return p;
    }();
    return photo;
}

// An Adobe-RGB-like profile as an ICC block.
const std::vector<unsigned char> &WideProfileBytes()
{
    static const std::vector<unsigned char> bytes = [] {
        cmsCIExyY white;
        cmsWhitePointFromTemp(&white, 6504);
        const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve *gamma = cmsBuildGamma(nullptr, 2.19921875);
        cmsToneCurve *curves[3] = {gamma, gamma, gamma};
        cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
        cmsFreeToneCurve(gamma);
        std::vector<unsigned char> out;
        cmsUInt32Number size = 0;
        if (p && cmsSaveProfileToMem(p, nullptr, &size) && size > 0) {
            out.resize(size);
            cmsSaveProfileToMem(p, out.data(), &size);
        }
        if (p) cmsCloseProfile(p);
        return out;
    }();
    return bytes;
}

struct Profiles
{
    ZYNMMColorProfile *srgb;
    ZYNMMColorProfile *wide;
};

const Profiles &LibraryProfiles()
{
    static const Profiles profiles = {
        ZYNMMColorProfileFactory::CreateSRGBColorProfile(),
        ZYNMMColorProfileFactory::CreateColorProfileFromBuffer(WideProfileBytes().data(),
                                                               static_cast<unsigned int>(WideProfileBytes().size()))};
    return profiles;
}

void Report(benchmark::State &state)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPixels));
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPixels / 1e6,
                                                    benchmark::Counter::kIsRate);
}

void BM_ApplyColorProfile_sRGBToWide_RGB(benchmark::State &state)
{
    const Profiles &p = LibraryProfiles();
    if (!p.srgb || !p.wide) {
        state.SkipWithError("profiles not made");
        return;
    }
    ZYNPixelImage *image = new ZYNPixelImage(kWidth, kHeight, RGB);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(image->GetPixelsToModify(), Photo().data(), kPixels * 3);
        image->AssignColorProfile(p.srgb, 0);
        state.ResumeTiming();
        image->ApplyColorProfile(p.wide, 0);
        benchmark::DoNotOptimize(image->GetPixelsToRead()[kPixels]);
    }
    image->Release();
    Report(state);
}

void BM_ColorTransform_DoTransform_Prepared_RGB(benchmark::State &state)
{
    const Profiles &p = LibraryProfiles();
    ZYNMMColorTransform *transform = new ZYNMMColorTransform(p.srgb, p.wide, 0);
    // Without a profile of its own the image is converted by the transform as made.
    ZYNPixelImage *image = new ZYNPixelImage(kWidth, kHeight, RGB);
    if (!transform->exist()) state.SkipWithError("transform not made");
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(image->GetPixelsToModify(), Photo().data(), kPixels * 3);
        state.ResumeTiming();
        transform->DoTransform(image);
        benchmark::DoNotOptimize(image->GetPixelsToRead()[kPixels]);
    }
    transform->Release();
    image->Release();
    Report(state);
}

// The peer: LittleCMS alone on its default context.
struct PeerProfiles
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE wide = cmsOpenProfileFromMem(WideProfileBytes().data(),
                                             static_cast<cmsUInt32Number>(WideProfileBytes().size()));
};

const PeerProfiles &Peer()
{
    static const PeerProfiles peer;
    return peer;
}

void BM_LittleCMS_CreateAndDoTransform_RGB(benchmark::State &state)
{
    std::vector<unsigned char> pixels(kPixels * 3);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(pixels.data(), Photo().data(), pixels.size());
        state.ResumeTiming();
        cmsHTRANSFORM t = cmsCreateTransform(Peer().srgb, TYPE_RGB_8, Peer().wide, TYPE_RGB_8, INTENT_PERCEPTUAL,
                                             cmsFLAGS_BLACKPOINTCOMPENSATION);
        cmsDoTransform(t, pixels.data(), pixels.data(), static_cast<cmsUInt32Number>(kPixels));
        cmsDeleteTransform(t);
        benchmark::DoNotOptimize(pixels[kPixels]);
    }
    Report(state);
}

void BM_LittleCMS_DoTransform_Prepared_RGB(benchmark::State &state)
{
    std::vector<unsigned char> pixels(kPixels * 3);
    cmsHTRANSFORM t = cmsCreateTransform(Peer().srgb, TYPE_RGB_8, Peer().wide, TYPE_RGB_8, INTENT_PERCEPTUAL,
                                         cmsFLAGS_BLACKPOINTCOMPENSATION);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(pixels.data(), Photo().data(), pixels.size());
        state.ResumeTiming();
        cmsDoTransform(t, pixels.data(), pixels.data(), static_cast<cmsUInt32Number>(kPixels));
        benchmark::DoNotOptimize(pixels[kPixels]);
    }
    cmsDeleteTransform(t);
    Report(state);
}
} // namespace

BENCHMARK(BM_ApplyColorProfile_sRGBToWide_RGB)->Name("ApplyColorProfile/sRGB-to-wide/RGB/4000x3000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LittleCMS_CreateAndDoTransform_RGB)->Name("lcms2-create+cmsDoTransform/sRGB-to-wide/RGB/4000x3000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorTransform_DoTransform_Prepared_RGB)->Name("ZYNMMColorTransform-DoTransform/sRGB-to-wide/RGB/4000x3000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LittleCMS_DoTransform_Prepared_RGB)->Name("lcms2-cmsDoTransform/sRGB-to-wide/RGB/4000x3000")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
