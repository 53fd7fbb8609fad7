// The functions of the format library (libZYNMMediaRasterFormats_SB.so),
// plain functions with C linkage looked up by name.  A path arrives as a
// pointer to a ZYNString holding it; images are ZYNPixelImage with row 0 the
// bottom row.  Readers give a new image with one reference for the caller,
// or null.  File writers answer 0 when done, -1 for a bad argument (null
// path or image, an invalid image), 1 when the file could not be created
// (also for a path naming a folder, a device or a pipe), 3 for a
// compression the format cannot take, 4 when memory ran out, 6 for a width
// or height below 1, 7 for any other failure, 9 when the converted copy of
// the image could not be made, and -444 when the broad-format engine is
// missing.  Every writer writes what its format can hold of the image, by
// the library's writable-layout rule (alpha kept where the format has it).  Memory writers make the block (array new, the caller's) and
// answer its length, or 0 (block untouched) when nothing was made.  Nothing
// throws out of these functions.
#pragma once

#include "ZYNFormatPlugins.h"
#include "ZYNString.h"

class ZYNPixelImage;

#define ZYN_FORMATS_EXPORT extern "C" __attribute__((visibility("default")))

// Any format the broad-format engine reads; pages count from 0.
ZYN_FORMATS_EXPORT ZYNPixelImage *ReadGenericBitmap(const ZYNString *path, int page);
ZYN_FORMATS_EXPORT ZYNPixelImage *ReadMemGeneral(void *block, int length, int page);
// Page 0 of a block; each reads every format the generic reader reads, so
// that a block labelled wrongly still opens.
ZYN_FORMATS_EXPORT ZYNPixelImage *ReadMemBMP(void *block, int length);
ZYN_FORMATS_EXPORT ZYNPixelImage *ReadMemTGA(void *block, int length);
ZYN_FORMATS_EXPORT ZYNPixelImage *ReadMemTIFF(void *block, int length);
ZYN_FORMATS_EXPORT ZYNPixelImage *ReadMemJPEG(void *block, int length);
ZYN_FORMATS_EXPORT ZYNPixelImage *ReadMemPNG(void *block, int length);

// compressed non-zero: run-length coded (RLE4 for at most 16 colours, RLE8
// for at most 256; colour pictures with more stay 24-bit uncompressed).
ZYN_FORMATS_EXPORT int WriteBMP(const ZYNString *path, const ZYNPixelImage *image, int compressed);
// quality 1..100 (values outside are clamped); the fourth argument is reserved.
ZYN_FORMATS_EXPORT int WriteJPEG(const ZYNString *path, const ZYNPixelImage *image, int quality, int fourth);
// Type 1 CALS raster, Group 4; the image is made black and white first.
ZYN_FORMATS_EXPORT int WriteCALS(const ZYNString *path, const ZYNPixelImage *image);
// One GIF frame: the exact colours up to 256, a reduced palette above;
// pixels with alpha below 128 become transparent.
ZYN_FORMATS_EXPORT int WriteGIF(const ZYNString *path, const ZYNPixelImage *image);
// InterLeave BitMap, ByteRun1: indexed planes (at most 256 colours, 1 to 8
// planes with a colour map) or 24 deep planes.
ZYN_FORMATS_EXPORT int WriteIFF(const ZYNString *path, const ZYNPixelImage *image);
ZYN_FORMATS_EXPORT int WritePCX(const ZYNString *path, const ZYNPixelImage *image);
ZYN_FORMATS_EXPORT int WritePICT(const ZYNString *path, const ZYNPixelImage *image);
ZYN_FORMATS_EXPORT int WritePNG(const ZYNString *path, const ZYNPixelImage *image);
ZYN_FORMATS_EXPORT int WritePSD(const ZYNString *path, const ZYNPixelImage *image);
ZYN_FORMATS_EXPORT int WriteRAST(const ZYNString *path, const ZYNPixelImage *image);
ZYN_FORMATS_EXPORT int WriteTGA(const ZYNString *path, const ZYNPixelImage *image);
ZYN_FORMATS_EXPORT int WriteXPM(const ZYNString *path, const ZYNPixelImage *image);
ZYN_FORMATS_EXPORT int WriteXWD(const ZYNString *path, const ZYNPixelImage *image);
// TIFF by the coding: PackBits, indexed 8-bit colour (true colour only: a
// colour map, exact up to 256 colours), Group 4 (bilevel only) or
// uncompressed.  The grey writer writes 8-bit grey levels (with an alpha
// sample for images that have alpha), the bilevel writer 1-bit pages, the
// true-colour writer what the format keeps of the image: grey or colour,
// with alpha for images that have it.
ZYN_FORMATS_EXPORT int WriteTIFFTrueColor(const ZYNString *path, const ZYNPixelImage *image, CodingFormat coding);
ZYN_FORMATS_EXPORT int WriteTIFFGrey(const ZYNString *path, const ZYNPixelImage *image, CodingFormat coding);
ZYN_FORMATS_EXPORT int WriteTIFFBW(const ZYNString *path, const ZYNPixelImage *image, CodingFormat coding);

// The BMP memory writer takes `last` as the compressed flag of WriteBMP;
// the last arguments of the others are reserved.
ZYN_FORMATS_EXPORT int WriteMemBMP(unsigned char **block, const ZYNPixelImage *image, int last);
ZYN_FORMATS_EXPORT int WriteMemPNG(unsigned char **block, const ZYNPixelImage *image, int last);
ZYN_FORMATS_EXPORT int WriteMemTGA(unsigned char **block, const ZYNPixelImage *image, int last);
ZYN_FORMATS_EXPORT int WriteMemJPEG(unsigned char **block, const ZYNPixelImage *image, int quality, int last);
// By the image's layout: grey, bilevel or true colour, as the TIFF writers.
ZYN_FORMATS_EXPORT int WriteMemTIFF(unsigned char **block, const ZYNPixelImage *image, CodingFormat coding,
                                    int last);
