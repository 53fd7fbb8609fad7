// The request and answer records of file requests: what a file is
// (ZYNMMImageProp), how big it is (ZYNMMImageSize) and how to write it
// (ZYNMMImageWriteProp).  Plain records copied member by member; the raster
// administrator and the raster engines fill and read them.
#pragma once

#include "ZYNMMImageFormat.h"

#include <cstdint>

struct ZYNMMImageProp
{
    // 0 (MMIF_INVALID) while the file is not recognised.
    ZYNMMImageFormat _format = MMIF_INVALID;
    ZYNMMImageCompression _comp = MMIC_DEFAULT;
    // Depth of the pixels in the file.
    ZYNMMImageBPP _bpp = MMIBPP_NONE;
    // Delay between the frames of an animated file, as the engine reports it.
    float _frameDelay = 0.0f;
};

struct ZYNMMImageSize
{
    int32_t _width = 0;
    int32_t _height = 0;
    // Dots per inch.
    int32_t _xResolution = 0;
    int32_t _yResolution = 0;
};

// Eleven 32-bit fields in a fixed order: engines built apart from the
// library read the record by layout.  The reserved fields and the option
// word travel to the engine unchanged; their meaning is the engine's.
struct ZYNMMImageWriteProp
{
    ZYNMMImageFormat _format = MMIF_INVALID;
    ZYNMMImageCompression _comp = MMIC_DEFAULT;
    ZYNMMImageBPP _bpp = MMIBPP_DEFAULT;
    int32_t _reserved1 = 0;
    // Non-zero: the engine reserved for the format is tried before the
    // normal engine order.
    int32_t _formatEngineFirst = 0;
    int32_t _options = 2178;
    // Quality of lossy formats.
    int32_t _quality = 80;
    // Never read by the library; zero rather than indeterminate so that
    // copying a record never copies garbage.
    int32_t _reserved2 = 0;
    float _reserved3 = 0.0f;
    // Dots per inch to record in the file.
    float _resolution = 0.0f;
    float _reserved4 = -1.0f;
};

static_assert(sizeof(ZYNMMImageWriteProp) == 11 * 4, "the write record is eleven 32-bit fields");
