// Colour profiles of ZYNPixelImage: converting the pixels into a new profile
// (ApplyColorProfile) and relabelling the image without converting
// (AssignColorProfile).
//   ApplyColorProfile, AssignColorProfile
#include "ZYNPixelImage.h"

#include "ZYNMMColorProfile.h"
#include "ZYNMMColorProfileFactory.h"
#include "ZYNMMColorTransform.h"
#include "ZYNMMPISpec.h"

#include <new>

namespace
{
// Converts the image's pixels from `from` into `to`; a conversion that is
// not possible leaves the pixels as they are.
void ConvertPixels(ZYNPixelImage &image, ZYNMMColorProfile *from, ZYNMMColorProfile *to, int intent)
{
    if (!from || !from->exist() || !to || !to->exist()) return;
    ZYNMMColorTransform *transform = new (std::nothrow) ZYNMMColorTransform(from, to, intent);
    if (!transform) return;
    transform->DoTransform(&image);
    transform->Release();
}
} // namespace

void ZYNPixelImage::ApplyColorProfile(ZYNMMColorProfile *profile, int intent)
{
    ZYNMMColorProfile *current = GetColorProfile();
    if (!current) {
        // Nothing to convert from: the profile only labels the pixels.
        if (_spec) _spec->SetColorProfile(profile);
        return;
    }
    if (!profile) {
        ZYNMMColorProfile *srgb = ZYNMMColorProfileFactory::CreateSRGBColorProfile();
        ConvertPixels(*this, current, srgb, intent);
        if (_spec) _spec->SetColorProfile(srgb);
        if (srgb) srgb->Release();
    } else {
        ConvertPixels(*this, current, profile, intent);
        if (_spec) _spec->SetColorProfile(profile);
    }
    current->Release();
}

void ZYNPixelImage::AssignColorProfile(ZYNMMColorProfile *profile, int)
{
    if (_spec) _spec->SetColorProfile(profile);
}
