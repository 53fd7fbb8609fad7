// ZYNMMRasterPageReader: the pages of one memory block read one after
// another by one raster engine, which keeps what it learnt of the block
// between pages.  Reading page k + 1 after page k then costs that page
// alone, where a Read of each page opens the block again and, for formats
// whose pages build on each other (GIF frames), walks it from its start.
//
// Made by ZYNMMRasterEngine::OpenPages or ZYNMMRasterAdministrator::
// OpenPages; owned by the caller and deleted through the virtual destructor
// (an engine's reader is deleted by its own library's code).  The block must
// stay unchanged while the reader lives.  A reader belongs to one caller:
// it is never shared between threads.
#pragma once

#include "ZYNSysTypes.h"

class ZYNPixelImage;

class ZYNMMRasterPageReader
{
public:
    virtual ~ZYNMMRasterPageReader();
    ZYNMMRasterPageReader(const ZYNMMRasterPageReader &) = delete;
    ZYNMMRasterPageReader &operator=(const ZYNMMRasterPageReader &) = delete;

    // Page `page` (from 0) as a new image for the caller (one reference):
    // the image and the result the engine's Read gives for the block and
    // that page.  Pages may be asked for in any order; in order is fastest.
    virtual HRESULT Read(int page, ZYNPixelImage *&image) = 0;

protected:
    ZYNMMRasterPageReader() = default;
};
