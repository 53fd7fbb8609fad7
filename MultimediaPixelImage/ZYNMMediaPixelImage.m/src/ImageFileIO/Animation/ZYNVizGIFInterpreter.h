// ZYNVizGIFInterpreter: the source of GIF animations.  It keeps a resolved
// path or a copy of a memory block; every reading goes through the raster
// administrator, which serves GIF frames as pages.  Frames are read in one
// forward pass: the interpreter keeps an administrator page reader, which
// keeps the file open between pages, so frame k + 1 after frame k costs one
// frame (the file's bytes are then held in memory, as the MNG interpreter
// holds its own).  Pages no page reader serves are read one by one.
// Internal to the library; one thread at a time.
#pragma once

#include "ZYNBaseUnknown.h"
#include "ZYNMMRasterPageReader.h"
#include "ZYNString.h"
#include "ZYNSysTypes.h"

#include <cstddef>
#include <memory>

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
    // Every page read and added, up to the first one that does not read (a
    // damaged file keeps the frames before the damage): a new animation for
    // the caller.  Null when the file cannot be described, no page reads,
    // memory runs out or the frames would pass the decoding budget; then
    // LastResult() tells why.
    ZYNVizPixelImageAnimation *CreateAnimation();
    // Reads the pages as CreateAnimation does but keeps none of them, so
    // that an animation made on demand holds exactly the frames of one read
    // whole: `count` becomes the number of pages that read.  The result is a
    // failure when the file cannot be described or memory runs out.  Call
    // after GetInfo.
    HRESULT CountFrames(unsigned int &count);
    // Page n - 1 brought to the size GetInfo found, as a new image for the
    // caller; null for 0, beyond the page count, or when it cannot be read.
    ZYNPixelImage *GetFrame(unsigned int n);

    bool IsReady() const { return _ready; }
    // Why the last CreateAnimation gave null (S_OK after one that did not).
    HRESULT LastResult() const { return _lastResult; }

private:
    bool PreparePath(const ZYNUnicodeString &fileName);
    HRESULT ReadPages(ZYNVizPixelImageAnimation *animation, unsigned int &read);
    HRESULT ReadPage(int page, ZYNPixelImage *&image);
    void OpenPageReader();

    ZYNUnicodeString *_path; // resolved, owned; null for a memory block
    unsigned char *_data;    // owned copy of the block (array new), or null
    int _size;
    int _width;
    int _height;
    float _frameDelay;
    unsigned int _pageCount;
    bool _ready;

    // The administrator's page reader over the block or the file's bytes
    // (read when the first page is), made on the first page read.
    std::unique_ptr<ZYNMMRasterPageReader> _pages;
    std::unique_ptr<unsigned char[]> _fileBytes;
    bool _pagesOpened;
    HRESULT _lastResult;
};
