// ZYNVizGIFInterpreter: the source of GIF animations.  It keeps a resolved
// path or a copy of a memory block; every reading goes through the raster
// administrator, which serves GIF frames as pages.  Internal to the library.
#pragma once

#include "ZYNBaseUnknown.h"
#include "ZYNString.h"
#include "ZYNSysTypes.h"

class ZYNPixelImage;
class ZYNVizPixelImageAnimation;

class ZYNVizGIFInterpreter : public ZYNBaseUnknown
{
    ZYN_DECLARE_CLASS

public:
    // Resolves the name (environment references expanded, real path); ready
    // when the file exists and is readable.
    explicit ZYNVizGIFInterpreter(const ZYNUnicodeString &fileName);
    // Copies the block; ready when the pointer and the size are non-zero.
    ZYNVizGIFInterpreter(const unsigned char *data, int size);
    // Prepares the path of `other` again, or copies its block, and takes over
    // what its GetInfo learnt; null gives one that is not ready.
    explicit ZYNVizGIFInterpreter(const ZYNVizGIFInterpreter *other);
    ZYNVizGIFInterpreter(const ZYNVizGIFInterpreter &) = delete;
    ZYNVizGIFInterpreter &operator=(const ZYNVizGIFInterpreter &) = delete;
    ~ZYNVizGIFInterpreter() override;

    // Size and delay of page 0 and the page count, kept and returned; the
    // result is the administrator's image information result, E_FAIL when
    // the interpreter is not ready or there is no administrator.
    HRESULT GetInfo(unsigned int &count, int &width, int &height, float &delay);
    // Every page read and added: a new animation for the caller, or null when
    // the file cannot be described or no page could be read.
    ZYNVizPixelImageAnimation *CreateAnimation();
    // Page n - 1 as a new image for the caller; null for 0, beyond the page
    // count, or when it cannot be read.
    ZYNPixelImage *GetFrame(unsigned int n);

    bool IsReady() const { return _ready; }

private:
    bool PreparePath(const ZYNUnicodeString &fileName);
    HRESULT ReadPage(int page, ZYNPixelImage *&image) const;

    ZYNUnicodeString *_path; // resolved, owned; null for a memory block
    unsigned char *_data;    // owned copy of the block (array new), or null
    int _size;
    int _width;
    int _height;
    float _frameDelay;
    unsigned int _pageCount;
    bool _ready;
};
