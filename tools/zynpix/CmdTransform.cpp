// zynpix transform: converts a picture file into an ICC profile (from the
// picture's own profile, or from sRGB when it has none) and writes it.
#include "ZynpixCommands.h"
#include "ZYNMMColorProfile.h"
#include "ZYNMMColorProfileFactory.h"
#include "ZYNMMColorTransform.h"
#include "ZYNMMImageMetadata.h"
#include "ZYNPixelImage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
const char *const kHelp =
    "usage: zynpix transform IN OUT --to PROFILE.icc [--intent N]\n"
    "\n"
    "Reads the picture IN, converts its pixels from its own colour profile\n"
    "(sRGB when it has none) into PROFILE.icc and writes OUT, in the format\n"
    "its extension names.  N is the ICC rendering intent: 0 perceptual\n"
    "(default), 1 relative colorimetric, 2 saturation, 3 absolute\n"
    "colorimetric.  Black-point compensation is on; alpha is kept.\n"
    "\n"
    "example: zynpix transform photo.png wide.png --to AdobeCompat-v4.icc --intent 1\n";

int Usage(const char *why)
{
    std::fprintf(stderr, "zynpix transform: %s\n%s", why, kHelp);
    return 2;
}

// The library's pending error message, or a fallback.
std::string LibraryReason(const char *fallback)
{
    const ZYNUnicodeString *message = ZYNPixelImage::GetLastError();
    if (message && !message->IsEmpty()) return message->ConvertToChar();
    return fallback;
}

bool ParseIntent(const std::string &text, int &intent)
{
    if (text.size() != 1 || text[0] < '0' || text[0] > '3') return false;
    intent = text[0] - '0';
    return true;
}

std::string Lower(std::string s)
{
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The writer whose extensions in the filter list include OUT's; empty when none.
std::string WriterFor(const std::string &path)
{
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    const std::string ext = Lower(path.substr(dot + 1));
    ZYNListValZYNString formats, access, extensions;
    ZYNPixelImage::GetFileFormatList(formats);
    ZYNPixelImage::GetFileRWList(access);
    ZYNPixelImage::GetFileExtensionList(extensions);
    const int n = std::min(formats.Size(), std::min(access.Size(), extensions.Size()));
    for (int i = 1; i <= n; ++i) {
        if (Lower(access[i].Std()).find('w') == std::string::npos) continue;
        // Extension columns may list several, separated by anything but letters and digits.
        const std::string list = Lower(extensions[i].Std());
        size_t pos = 0;
        while (pos < list.size()) {
            while (pos < list.size() && !std::isalnum(static_cast<unsigned char>(list[pos]))) ++pos;
            size_t end = pos;
            while (end < list.size() && std::isalnum(static_cast<unsigned char>(list[end]))) ++end;
            if (end > pos && list.compare(pos, end - pos, ext) == 0) return formats[i].Std();
            pos = end;
        }
    }
    return "";
}

int RunTransform(const std::vector<std::string> &args)
{
    std::vector<std::string> files;
    std::string profilePath;
    int intent = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--help" || a == "-h") {
            std::printf("%s", kHelp);
            return 0;
        } else if (a == "--to") {
            if (++i == args.size()) return Usage("--to needs a profile file");
            profilePath = args[i];
        } else if (a == "--intent") {
            if (++i == args.size() || !ParseIntent(args[i], intent)) return Usage("--intent needs 0, 1, 2 or 3");
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage(("unknown option " + a).c_str());
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) return Usage("needs IN and OUT");
    if (profilePath.empty()) return Usage("needs --to PROFILE.icc");
    const std::string &in = files[0];
    const std::string &out = files[1];

    ZYNMMColorProfile *target = ZYNMMColorProfileFactory::CreateColorProfileFromFile(ZYNUnicodeString(profilePath.c_str()));
    if (!target) {
        std::fprintf(stderr, "zynpix transform: '%s' is not a readable ICC profile\n", profilePath.c_str());
        return 1;
    }
    ZYNPixelImage::GetLastError(); // start without a stale message
    ZYNPixelImage *image = ZYNPixelImage::CreateFromFile(ZYNString(in.c_str()), READ_WRITE, 0);
    if (!image) {
        std::fprintf(stderr, "zynpix transform: cannot read '%s': %s\n", in.c_str(),
                     LibraryReason("no reader could open it").c_str());
        target->Release();
        return 1;
    }

    int status = 0;
    // The transform works on 8-bit colour layouts.  The change of layout
    // gives the image a new description: its EXIF entries are kept aside and
    // given back, so that the written file keeps the camera's data.
    const ZYNPixelImageFormat format = image->GetFormat();
    if (format != RGB && format != RGBA && format != BGR && format != BGRA) {
        const bool alpha = format == LA || format == RGBA_f || format == RGBA_S3TC_DXT1 ||
                           format == RGBA_S3TC_DXT3 || format == RGBA_S3TC_DXT5;
        ZYNMMImageMetadata *metadata = image->GetMetadata();
        if (metadata) metadata->AddRef();
        const int changed = image->ChangeFormat(alpha ? RGBA : RGB);
        if (metadata) {
            image->SetMetadata(metadata);
            metadata->Release();
        }
        if (changed != 0) {
            std::fprintf(stderr, "zynpix transform: cannot convert '%s' to RGB: %s\n", in.c_str(),
                         LibraryReason("unsupported pixel format").c_str());
            status = 1;
        }
    }
    if (status == 0) {
        // sRGB is the source unless the picture brings its own profile.
        // Pixels with alpha keep it: the transform walks four bytes a pixel.
        const ZYNPixelImageFormat now = image->GetFormat();
        const int layout = now == RGBA || now == BGRA ? ZYNMM_TYPE_RGBA_8 : ZYNMM_TYPE_RGB_8;
        ZYNMMColorTransform *transform = new ZYNMMColorTransform(target, layout, nullptr, layout, intent);
        const HRESULT result = transform->DoTransform(image);
        transform->Release();
        if (FAILED(result)) {
            std::fprintf(stderr, "zynpix transform: cannot convert '%s' into '%s' with intent %d\n", in.c_str(),
                         profilePath.c_str(), intent);
            status = 1;
        }
    }
    if (status == 0) {
        image->AssignColorProfile(target, 0);
        const std::string writer = WriterFor(out);
        if (writer.empty()) {
            std::fprintf(stderr, "zynpix transform: cannot write '%s': no writer for its extension\n", out.c_str());
            status = 1;
        } else if (image->WriteToFile(ZYNString(writer.c_str()), ZYNString(out.c_str())) != 0) {
            std::fprintf(stderr, "zynpix transform: cannot write '%s': %s\n", out.c_str(),
                         LibraryReason("the writer failed").c_str());
            status = 1;
        }
    }
    image->Release();
    target->Release();
    return status;
}
// sRGB into sRGB through the image's own profile: a conversion that must
// leave every pixel within one step of where it was, alpha untouched.
bool DemoApplyProfile()
{
    ZYNMMColorProfile *srgb = ZYNMMColorProfileFactory::CreateSRGBColorProfile();
    if (!srgb) return false;
    const int side = 64;
    ZYNPixelImage *image = new ZYNPixelImage(side, side, RGBA);
    unsigned char *p = image->GetPixelsToModify();
    bool ok = p != nullptr;
    std::vector<unsigned char> before;
    if (ok) {
        for (int i = 0; i < side * side * 4; ++i) p[i] = static_cast<unsigned char>((i * 53) ^ (i >> 6));
        before.assign(p, p + side * side * 4);
        image->AssignColorProfile(srgb, 0);
        image->ApplyColorProfile(srgb, 0);
    }
    int largest = 0;
    bool alphaKept = true;
    const unsigned char *after = image->GetPixelsToRead();
    for (int i = 0; ok && after && i < side * side * 4; ++i) {
        const int d = std::abs(static_cast<int>(after[i]) - static_cast<int>(before[i]));
        if (i % 4 == 3) alphaKept = alphaKept && d == 0;
        else largest = std::max(largest, d);
    }
    ZYNMMColorProfile *now = image->GetColorProfile();
    ok = ok && after && largest <= 1 && alphaKept && now == srgb;
    std::printf("  ApplyColorProfile sRGB to sRGB, %dx%d RGBA: largest change %d, alpha %s\n", side, side, largest,
                alphaKept ? "kept" : "changed");
    if (now) now->Release();
    image->Release();
    srgb->Release();
    return ok;
}
} // namespace

ZYNPIX_COMMAND("transform", "IN OUT --to PROFILE.icc [--intent N]",
               "convert a picture into an ICC colour profile (see --help)", RunTransform);
ZYNPIX_DEMO_STEP(44, "colour transform", DemoApplyProfile);
