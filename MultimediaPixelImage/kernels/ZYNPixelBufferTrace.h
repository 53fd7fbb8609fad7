// Writing the trace line of a new pixel buffer on "PixelBuffersTraces" in
// one call, message included, for the buffer functions, the conversion
// kernels and the S3TC coders; and the channel's own life.  Nothing is
// written, and nearly nothing done, while the channel is off.  Never
// installed.
#pragma once

#include "ZYNPixelImageFormat.h"
#include "ZYNTrace.h"

// The channel, made on first use until the library unloads; null after that
// or when it cannot be made.
ZYNTrace *ZYNPixelBufferTraces();
// Makes the channel (library load); does nothing when it exists.
void ZYNPixelBufferTracesOpen();
// Destroys the channel (library unload); later trace lines are dropped.
void ZYNPixelBufferTracesClose();

// Full form: `message`, then as _DumpPixelBuffer.  Null pointers are left out.
void ZYNTraceNewPixelBuffer(const char *message, const int *size, const int *width, const int *height,
                            const ZYNPixelImageFormat *format);
// Depth form: `message`, then as _DumpPixelBufferbpp.
void ZYNTraceNewPixelBufferBpp(const char *message, const int *size, const int *width, const int *height, int bpp);
// Short form of the kernels that convert a run of pixels:
// `message` "Sz:" size "(" target name ")".
void ZYNTraceConversionBuffer(const char *message, long long size, ZYNPixelImageFormat target);
