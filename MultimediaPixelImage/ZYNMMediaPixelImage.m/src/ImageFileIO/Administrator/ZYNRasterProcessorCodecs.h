// The administrator's own codecs: SGI RGB files, the host's picture files,
// HP-RTL output and the host's 64-bit BMP loader, all through functions of
// the raster processor library and of "XLEGBMP", looked up by name.  Both
// ZYNMMRasterAdministrator and ZYNMMRasterEngine hand their codec members
// to these.  Internal to the library (never installed).
#pragma once

#include "ZYNMMImageProp.h"
#include "ZYNString.h"
#include "ZYNSysTypes.h"

class ZYNPixelImage;

// The libraries and the names their functions are looked up by.
constexpr const char *kZYNRasterProcessor = "ZYNMMediaRasterProcessor";
constexpr const char *kZYNXLEGBMP = "XLEGBMP";
constexpr const char *kZYNReadRGBFunction = "ReadRGB";
constexpr const char *kZYNReadRGBInfoFunction = "ReadRGBInfo";
constexpr const char *kZYNWriteRGBFunction = "WriteRGB";
constexpr const char *kZYNPictureHeaderFunction = "ripicrhd";
constexpr const char *kZYNPictureDataFunction = "ripicrdt";
constexpr const char *kZYNWriteHPRTLFunction = "WritePixels2HPRTL";
constexpr const char *kZYNReadBmp64Function = "ReadBmpFileForIrix64";

// Their contracts; every one is a plain function with C linkage.
// A new image (one reference for the caller) or null.
typedef ZYNPixelImage *(*ZYNReadRGBFunctionType)(const ZYNString *path);
// What ReadRGB would make, from the file's header: size (width, height) and
// channels (1 to 4); 0 done.
typedef int (*ZYNReadRGBInfoFunctionType)(const ZYNString *path, int *size, int *channels);
// 0 done, -1 bad argument, 1 or 2 file not created, -2 library failure,
// anything else another failure.
typedef int (*ZYNWriteRGBFunctionType)(const ZYNString *path, const ZYNPixelImage *image);
// kind (in 0), size: width and height (in 100, 100); 0 done.
typedef int (*ZYNPictureHeaderFunctionType)(const char *path, int *kind, int *size);
// factor: (1, 1); pixels: three planes of width x height bytes (red, green,
// blue), the first row the top of the picture; 0 done.
typedef int (*ZYNPictureDataFunctionType)(const char *path, int *kind, int *factor, int *size, unsigned char *pixels);
// RGB pixels (row 0 the bottom row; read only), size, pixel sizes in
// millimetres, path, then the caller's three values; 0 done, -1 library
// failure, -10 file not opened, anything else another failure.
typedef int (*ZYNWriteHPRTLFunctionType)(unsigned char *rgb, int width, int height, float xPixelSize,
                                         float yPixelSize, const char *path, float a, int b, float c);
// RGB pixels (array new, the caller's) and their size, or null.
typedef unsigned char *(*ZYNReadBmp64FunctionType)(const ZYNString *path, int *width, int *height);

namespace ZYNRasterProcessorCodecs
{
ZYNPixelImage *ReadRGB(const char *path);
// The size and channels of an SGI file from its header, without decoding;
// false when the function is missing or does not take the file.
bool ReadRGBInfo(const char *path, int &width, int &height, int &channels);
HRESULT WriteRGB(const ZYNPixelImage *image, const char *path);
ZYNPixelImage *ReadPicture(const char *path, ZYNMMImageProp *prop, ZYNMMImageSize *size);
HRESULT WriteHPRTL(const ZYNPixelImage *image, const char *path, float a, int b, float c);
ZYNPixelImage *LoadPicture64(const ZYNUnicodeString &path);

// The result of the RGB writer's function as a result code.
HRESULT MapWriteRGBResult(int result);
// The result of the HP-RTL writer's function as a result code.
HRESULT MapWriteHPRTLResult(int result);

// Forgets every function address found so far: the next call looks each one
// up again.  The library's tests use it to start from libraries not yet seen.
void ForgetFunctionAddresses();
// Looks the functions up in other libraries from now on (null: the usual
// ones) and forgets the addresses found so far.  The library's tests name
// libraries that do not exist to see the codecs without them, even where the
// real ones are built.
void UseLibraries(const char *processor, const char *bmpLibrary);
} // namespace ZYNRasterProcessorCodecs
