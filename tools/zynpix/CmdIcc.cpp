// zynpix icc: the summary of an ICC profile file, and a demo step that
// describes the built-in sRGB profile and reads it back from memory.
#include "ZynpixCommands.h"
#include "ZYNMMColorProfile.h"
#include "ZYNMMColorProfileFactory.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
std::string SignatureText(ZYNcmsColorSpaceSignature space)
{
    const uint32_t v = static_cast<uint32_t>(space);
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((v >> shift) & 0xFF);
        text.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    }
    return text;
}

void PrintSummary(const ZYNMMColorProfile &profile)
{
    std::printf("name:              %s\n", profile.getProfileName().ConvertToChar());
    std::printf("manufacturer:      %s\n", profile.getProfileManufacturer().ConvertToChar());
    std::printf("model:             %s\n", profile.getProfileModel().ConvertToChar());
    std::printf("copyright:         %s\n", profile.getProfileCopyright().ConvertToChar());
    std::printf("creation date:     %s\n", profile.getProfileCreationDate().ConvertToChar());
    std::printf("device attribute:  %s\n", profile.getProfileDeviceAttribut().ConvertToChar());
    std::printf("rendering intent:  %s\n", profile.getProfileRenderingIntent().ConvertToChar());
    std::printf("colour space:      \"%s\"\n", SignatureText(profile.getProfileColorSpaceSignature()).c_str());
}

int RunIcc(const std::vector<std::string> &args)
{
    if (args.size() == 1 && args[0] == "--help") {
        std::printf("usage: zynpix icc FILE\n"
                    "  prints the summary of an ICC colour profile: name, maker, model, copyright, date, ...\n"
                    "example: zynpix icc /usr/share/color/icc/sRGB.icc\n");
        return 0;
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: zynpix icc FILE\n");
        return 2;
    }
    ZYNMMColorProfile *profile =
        ZYNMMColorProfileFactory::CreateColorProfileFromFile(ZYNUnicodeString(args[0].c_str()));
    if (!profile) {
        std::fprintf(stderr, "zynpix icc: '%s' is not a readable ICC profile\n", args[0].c_str());
        return 1;
    }
    PrintSummary(*profile);
    profile->Release();
    return 0;
}

bool DemoSRGB()
{
    ZYNMMColorProfile *srgb = ZYNMMColorProfileFactory::CreateSRGBColorProfile();
    if (!srgb) return false;
    unsigned int size = 0;
    srgb->saveProfileToMem(nullptr, &size); // size query
    std::vector<unsigned char> block(size);
    bool ok = size > 0 && SUCCEEDED(srgb->saveProfileToMem(block.data(), &size));
    ZYNMMColorProfile *again = ok ? ZYNMMColorProfileFactory::CreateColorProfileFromBuffer(block.data(), size) : nullptr;
    ok = again && again->getProfileName() == srgb->getProfileName() &&
         again->getProfileColorSpaceSignature() == ZYNcmsSigRgbData;
    std::printf("  built-in sRGB \"%s\", \"%s\", saved as %u bytes and read back: %s\n",
                srgb->getProfileName().ConvertToChar(),
                SignatureText(srgb->getProfileColorSpaceSignature()).c_str(), size, ok ? "same" : "different");
    if (again) again->Release();
    srgb->Release();
    return ok;
}
} // namespace

ZYNPIX_COMMAND("icc", "FILE", "print the summary of an ICC colour profile", RunIcc);
ZYNPIX_DEMO_STEP(40, "icc profiles", DemoSRGB);
