// Leaks that MagickWand 6.9.11 itself has on damaged input, told apart from
// ours.  Its ReadImage clones the read's ImageInfo and loses the clone when
// the PSD coder fails inside layer data or the ICON coder fails on an
// embedded bitmap; a program of a dozen lines that only calls
// MagickReadImageBlob / MagickPingImageBlob and DestroyMagickWand leaks the
// same bytes on the same files, so nothing on our side can free them.  The
// leak's recorded stack ends in AcquireImageInfo (MagickCore is built
// without frame pointers), so that is the frame named.  We never make an
// ImageInfo ourselves; a wand we fail to destroy still shows as the wand's
// own block (NewMagickWand), and any image or buffer of ours as itself.
#pragma once

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:AcquireImageInfo\n";
}
