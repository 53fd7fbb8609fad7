// The functions of the file facts library
// (libZYNMMediaRasterFormats_SB_File.so), plain functions with C linkage
// looked up by name; a path arrives as a pointer to a ZYNString holding it.
// Nothing throws out of them.
#pragma once

#include "ZYNString.h"

#define ZYN_FORMATS_FILE_EXPORT extern "C" __attribute__((visibility("default")))

// The file type number told by the file's bytes: 1 BMP, 12 compressed BMP,
// 4 GIF, 44 interlaced GIF, 13 JPEG, 43 PNG, TIFF by its compression (0
// uncompressed and unnamed codings, 7 Huffman, 8 Group 3, 17 Group 3 2D, 10
// Group 4, 9 LZW, 16 PackBits, 40 JPEG, 73 new JPEG, 66 JBIG), 100 SGI, 101
// picture, and the other numbers of the format table; -1 for a file that
// is not an image (or a path that names no regular file).
ZYN_FORMATS_FILE_EXPORT int ReadBitmapFileType(const ZYNString *path);
// "BMP", "TIFF", "PNG", ... for an image file; "INVALID" otherwise.  The
// text is static.
ZYN_FORMATS_FILE_EXPORT const char *ReadBitmapBaseType(const ZYNString *path);
// Pages of the file (TIFF directories, GIF frames, 1 for single pictures);
// 0 when it cannot be read.
ZYN_FORMATS_FILE_EXPORT int ReadNumberOfPages(const ZYNString *path);
ZYN_FORMATS_FILE_EXPORT int ReadMemNumberOfPages(void *block, int length);
