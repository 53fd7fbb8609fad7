// ZYNPixelImage: the library's raster image in memory.  A width, a height,
// one of the fifteen pixel formats and the pixels in the buffer that format
// calls for (bytes, S3TC blocks, run-coded bilevel rows or floats), with a
// spec holding its colour spec, colour profile and metadata.
//
// The class is one header; its members are implemented by concern (the
// file members with the file subsystem, in ImageFileIO/FrontEnd/, the others
// in PixelImageModel/):
//   ZYNPixelImageCore.cpp         construction, copies, validity, buffers, accessors
//   ZYNPixelImageConversion.cpp   ChangeFormat, CreateBitmap, secondary layouts
//   ZYNPixelImageS3TC.cpp         DXTn compression and decompression
//   ZYNPixelImageZoom.cpp         CreateZoomedImage and its workers
//   ZYNPixelImageGeometry.cpp     rotation, cut and paste
//   ZYNPixelImageTone.cpp         Dither, DitherAverageThreshold, Sharpen
//   ZYNPixelImageColorEdit.cpp    colour and transparency edits
//   ZYNPixelImageFlip.cpp         InvertLineProgression
//   ZYNPixelImageFile.cpp         reading files, file tests, filter-list accessors
//   ZYNPixelImageFileWrite.cpp    WriteToFile and WritePixelImageToFile
//   ZYNPixelImageStreaming.cpp    Stream, UnStream and GetStreamFormat
//   ZYNPixelImageDIB.cpp          GetHBITMAP
//   ZYNPixelImageColorProfile.cpp ApplyColorProfile, AssignColorProfile
//
// Files are read through the raster administrator or, with the old image
// interface, through the readers of ZYNFormatPlugins.h; they are always
// written through the writers of ZYNFormatPlugins.h, which the filter list
// names.  A failed file operation leaves an error key (GetLastError).
//
// Threads.  Every static member (CreateFromFile, IsValidBitmapFile,
// GetNumberOfPages, the filter-list copies, GetLastError) and the
// constructors may be called from many threads at once.  One image may be
// read by several threads at once: the const members (the pixels to read,
// sizes, copies, zooms, cuts, turns, CreateUncompressedBitmap, WriteToFile,
// GetColorProfile) and GetFormat, GetFormatStr, GetColorAtPixel,
// GetBgColor, getSpec and GetMetadata, and AddRef and Release; while it is
// read nobody may change it.  Every other member changes the image (also
// GetSecondaryPixelsToRead, which keeps the layout it hands out) and needs
// the image to itself: one thread, and no reader meanwhile.  Distinct
// images are independent.  The last error is per thread: GetLastError gives
// the message of the latest failure of the calling thread's own calls.
// The pointers GetFileFormatProperties hands out stay valid until
// UpdateAllList rebuilds the filter list, which must not run while another
// thread still uses them.
#pragma once

#include "ZYNBaseUnknown.h"
#include "ZYNHBITMAP.h"
#include "ZYNLists.h"
#include "ZYNPixelImageFormat.h"
#include "ZYNString.h"

class ZYNMMPISpec;
class ZYNMMColorProfile;
class ZYNMMImageMetadata;
class ZYNStatCleaner;
class ZYNStreamer;
typedef int ZYNStreamFormat;

// The sense of bits in unpacked bilevel rows.  Any value other than 1 acts as 0.
enum PhotometricInterpretation : int
{
    WHITE_IS_ZERO = 0, // a set bit is black: the library's packed form
    BLACK_IS_ZERO = 1, // a set bit is white
};

// Halftoning before a conversion to BILEVEL.
enum DITHER_MODE : int
{
    DITHER_ERROR_DIFFUSION = 0,   // Dither()
    DITHER_AVERAGE_THRESHOLD = 1, // DitherAverageThreshold()
    DITHER_NONE = 2,              // any other value: the conversion's own threshold (128)
};

class ZYNPixelImage;
typedef ZYNListPtr<ZYNPixelImage> ZYNListPtrZYNPixelImage;

class ZYNPixelImage : public ZYNBaseUnknown
{
    ZYN_DECLARE_CLASS

public:
    ZYNPixelImage();
    ZYNPixelImage(int width, int height, ZYNPixelImageFormat format);
    ZYNPixelImage(int width, int height, ZYNPixelImageFormat format, unsigned char *pixels, ZYNDeallocatePixels mode);
    ZYNPixelImage(int width, int height, ZYNPixelImageFormat format, float *pixels, ZYNDeallocatePixels mode);
    ZYNPixelImage(const ZYNPixelImage &source);
    ZYNPixelImage &operator=(const ZYNPixelImage &source);

    // Virtual operations, in slot order after those of the base object.
    // 1-3: streaming.
    virtual void Stream(ZYNStreamer &streamer, int flag, ZYNStreamFormat format);
    virtual void Stream(ZYNStreamer &streamer, int flag);
    virtual void UnStream(ZYNStreamer &streamer);
    // 4-9: description.
    virtual int GetBytesPerPixel() const;
    virtual int GetbytesPerPixel() const;
    virtual int GetBitsPerPixel() const;
    virtual void GetSize(int &width, int &height) const;
    virtual ZYNPixelImageFormat GetFormat();
    virtual ZYNString GetFormatStr();
    // 10-12: pixels.
    virtual const unsigned char *GetPixelsToRead() const;
    virtual unsigned char *GetPixelsToModify();
    virtual unsigned char *CreateUncompressedBitmap(int alignRows, PhotometricInterpretation sense) const;
    // 13-16: bilevel rows.
    virtual unsigned char *&GetPixelsRuns(int row);
    virtual const unsigned char *GetPixelsRuns(int row) const;
    virtual int &GetPixelsRunsLength(int row);
    virtual int GetPixelsRunsLength(int row) const;
    // 17-19: floats and secondary layouts.
    virtual float *GetFloatingPixelsToModify();
    virtual float *GetFloatingScanLineToModify(int row);
    virtual const unsigned char *GetSecondaryPixelsToRead(ZYNSecondaryPixelImageFormat format, ZYNLineProgression progression);
    // 20-24: pixel sizes and the read-only lock.
    virtual float GetXPixelSize() const;
    virtual float GetYPixelSize() const;
    virtual void LockAsReadOnly();
    virtual void Unlock();
    virtual unsigned char IsReadOnly() const;
    // 25-29: copies and whole changes.
    virtual ZYNPixelImage *Duplicate(ZYNPixelImageFormat format) const;
    virtual ZYNPixelImage *Duplicate() const;
    virtual int ChangeFormat(ZYNPixelImageFormat format);
    virtual int InvertLineProgression();
    virtual int Modify(int width, int height, ZYNPixelImageFormat format, unsigned char *pixels, ZYNDeallocatePixels mode);
    // 30-34: geometry and zoom.
    virtual ZYNPixelImage *CreateSubImage(int x0, int y0, int x1, int y1) const;
    virtual int InsertPixelImage(int x, int y, const ZYNPixelImage *source, int mode);
    virtual ZYNPixelImage *CreateZoomedImage(float factor, int quality) const;
    virtual ZYNPixelImage *CreateZoomedImage(int width, int height, int quality) const;
    virtual ZYNPixelImage *CreateRotatedImage(int angle) const;
    // 35-36.
    virtual void SetXPixelSize(float size);
    virtual void SetYPixelSize(float size);
    // 37-38: files.
    virtual int WriteToFile(const ZYNString &format, const ZYNString &path) const;
    virtual void GetFileFormatProperties(const ZYNString &format, const ZYNString &access, ZYNString **extension,
                                         ZYNString **filter, ZYNString **options, ZYNString **comment);
    // 39-43: colour edits.
    virtual ZYNPixelImageFormat GetColorAtPixel(unsigned int x, unsigned int y, unsigned int *r, unsigned int *g,
                                                unsigned int *b, unsigned int *a);
    virtual int GetBgColor(unsigned char *colours, unsigned int count);
    virtual int ModifyColor(unsigned char r0, unsigned char g0, unsigned char b0, unsigned char r1, unsigned char g1,
                            unsigned char b1);
    virtual int ModifyBgColor(unsigned int count, unsigned char r, unsigned char g, unsigned char b);
    virtual int InvertTransparency();
    // 44-45.
    virtual void UpdateAllList();
    virtual void SetImagePixelsModification();
    // 46-47: tone.
    virtual int Sharpen(int amount);
    virtual int Dither();
    // 48-49.
    virtual void SetDXTnLineProgression(ZYNLineProgression progression);
    virtual ZYNLineProgression GetDXTnLineProgression();
    // 50-51.
    virtual int ChangeFormatBilevel(DITHER_MODE mode);
    virtual int DitherAverageThreshold();
    // 52-57: spec, profile, metadata.
    virtual ZYNMMPISpec *getSpec();
    virtual void ApplyColorProfile(ZYNMMColorProfile *profile, int intent);
    virtual void AssignColorProfile(ZYNMMColorProfile *profile, int flag);
    virtual void SetMetadata(ZYNMMImageMetadata *metadata);
    virtual ZYNMMImageMetadata *GetMetadata();
    virtual ZYNMMColorProfile *GetColorProfile() const;

    // Non-virtual edits.
    void Clear(unsigned char r, unsigned char g, unsigned char b, unsigned char kr, unsigned char kg, unsigned char kb);
    int ChangeTransparencyToColor(unsigned char r, unsigned char g, unsigned char b);
    int SetTransparency(unsigned char alpha);
    int InsertPixelImage(int x, int y, const ZYNPixelImage &source, unsigned char key0, unsigned char key1,
                         unsigned char key2);

    // Files (the front end) and the filter list.
    static ZYNPixelImage *CreateFromFile(const ZYNString &format, const ZYNString &path, ZYNReadOnlyState state, int page);
    static ZYNPixelImage *CreateFromFile(const ZYNString &path, ZYNReadOnlyState state, int page);
    static int IsValidBitmapFile(const ZYNString &path);
    static int GetNumberOfPages(const ZYNString &path);
    static void GetFileFormatList(ZYNListValZYNString &list);
    static void GetFileRWList(ZYNListValZYNString &list);
    static void GetFileExtensionList(ZYNListValZYNString &list);
    static void GetFileOptionsList(ZYNListValZYNString &list);
    static void GetFileCommentList(ZYNListValZYNString &list);

    static void GetStreamFormat(ZYNStreamer &streamer, ZYNStreamFormat &format);

    // Windows bitmap handle (ZYNPixelImageDIB.cpp).
    // A bitmap handle of an RGB image, made by the raster processor library;
    // the handle is the caller's (ZYNDeleteHBITMAP).  Null for BADFORMAT and
    // BILEVEL images, when the raster processor is missing or fails, and,
    // with an error key, for an image without pixels ("InternalErrorNULL")
    // or of another format ("Format": convert to RGB first).
    HBITMAP GetHBITMAP();

    // The last error's message of this thread; each error is handed out
    // once.  The text belongs to the calling thread and stays valid until
    // its next call.
    static const ZYNUnicodeString *GetLastError();

    // The last-error holder of the library.
    static ZYNStatCleaner &StatClean;

protected:
    ~ZYNPixelImage() override;

private:
    friend struct ZYNPixelImageAccess; // the concern files' shared helpers and the tests

    // Grey rows (source format L) to BILEVEL; leaves the last-error holder alone.
    ZYNPixelImage(ZYNPixelImageFormat format, ZYNPixelImageFormat sourceFormat, int width, int height,
                  const unsigned char *const data);

    unsigned char IsValid() const;
    ZYNPixelImage *DiscardInvalid(ZYNPixelImage *&image) const;

    // Buffer management.
    unsigned char CreateBitmapBuffer(int width, int height);
    unsigned char CreateBitmapBuffer(int width, int height, const unsigned char *const source);
    unsigned char AssignBitmapBuffer(int width, int height, unsigned char *const buffer, ZYNDeallocatePixels mode);
    unsigned char CreateBiLevelBuffers(int height);
    unsigned char CreateBiLevelBuffers(int width, int height, const unsigned char *const data, unsigned char grey);
    unsigned char CreateBiLevelBuffers(int height, const int *const lengths, const unsigned char *const *const runs);
    void SafeDoneBitmap();
    void SafeDoneBiLevel();
    void SafeDonePrimary();
    void SafeDoneSecondary();
    void SafeDone();
    void InitAsInvalid();
    unsigned char UsingBaseFormat() const;
    unsigned char UsingFloatFormat() const;

    // Conversion and S3TC.
    unsigned char *CreateBitmap(ZYNPixelImageFormat format) const;
    void ChangeRGB_fToRGB();
    unsigned char *CreateDXTnCompression(ZYNPixelImageFormat format) const;
    static unsigned char *UncompressDXTn(ZYNPixelImageFormat target, ZYNPixelImageFormat source,
                                         const unsigned char *pixels, int width, int height, int inverted);

    // Zoom workers.
    ZYNPixelImage *ZoomQuality1(int width, int height) const;
    ZYNPixelImage *ZoomQuality2(int width, int height) const;
    ZYNPixelImage *ZoomQuality3(int width, int height) const;
    ZYNPixelImage *ZoomBILEVEL(int width, int height, int quality) const;

    // Flip workers.
    int FlipBitmap();
    int FlipBiLevel();

    int _width;
    int _height;
    ZYNPixelImageFormat _format;
    unsigned char *_pixels;
    int *_runsLength;
    unsigned char **_runs;
    float *_floatPixels;
    int _writable;
    ZYNDeallocatePixels _deallocation;
    float _xPixelSize;
    float _yPixelSize;
    ZYNPixelImage *_secondary;
    ZYNLineProgression _secondaryProgression;
    ZYNSecondaryPixelImageFormat _secondaryFormat;
    unsigned char _dxtnDirect;
    ZYNMMPISpec *_spec;
};
