// The trace channel "PixelBuffersTraces" and the three layouts of its lines:
// the full form (size, width x height, format name), the depth form (size,
// width x height, bits per pixel) and the short form of the conversion
// kernels (size, target format name).
#include "ZYNPixelImageTraces.h"

#include "ZYNPixelBufferTrace.h"

ZYNTrace *__PixelBufferTraces = nullptr;

namespace
{
// The channel that __PixelBufferTraces points to, owned by the open and close
// functions below.  A plain pointer on purpose: no static destructor may
// take the channel away from code that still traces during teardown.
ZYNTrace *g_channel = nullptr;
// Set once the library unloaded: a line written during the rest of the
// teardown must not bring the channel back.
bool g_closed = false;

// The channel when it is switched on, else null.
ZYNTrace *ActiveChannel()
{
    ZYNTrace *channel = ZYNPixelBufferTraces();
    return channel && channel->IsActive() ? channel : nullptr;
}

void PutFullForm(ZYNTrace &channel, const int *size, const int *width, const int *height,
                 const ZYNPixelImageFormat *format)
{
    if (size) channel.TraPut("Sz:", static_cast<long long>(*size));
    const bool hasSize2D = width && height;
    if (!hasSize2D && !format) {
        channel.TraPutLN();
        return;
    }
    channel.TraPut("(");
    if (hasSize2D) {
        channel.TraPut(static_cast<long long>(*width));
        channel.TraPut(" x", static_cast<long long>(*height));
        if (format) channel.TraPut(",");
    }
    if (format) channel.TraPut(_GetFormat(*format));
    channel.TraPut(")");
    channel.TraPutLN();
}

void PutDepthForm(ZYNTrace &channel, const int *size, const int *width, const int *height, int bpp)
{
    if (size) channel.TraPut("Sz:", static_cast<long long>(*size));
    channel.TraPut("(");
    if (width && height) {
        channel.TraPut(static_cast<long long>(*width));
        channel.TraPut(" x", static_cast<long long>(*height));
        channel.TraPut(",");
    }
    channel.TraPut("bpp:", static_cast<long long>(bpp));
    channel.TraPut(")");
    channel.TraPutLN();
}
} // namespace

ZYNTrace *ZYNPixelBufferTraces()
{
    if (!g_channel && !g_closed) ZYNPixelBufferTracesOpen();
    return g_channel;
}

void ZYNPixelBufferTracesOpen()
{
    g_closed = false;
    if (g_channel) return;
    try {
        g_channel = new ZYNTrace("PixelBuffersTraces", "Follow up pixel buffers lifecycle", 0, "STDERR", 1024);
    } catch (...) {
        // Without memory for the channel, buffers are simply not traced.
        g_channel = nullptr;
    }
    __PixelBufferTraces = g_channel;
}

void ZYNPixelBufferTracesClose()
{
    g_closed = true;
    __PixelBufferTraces = nullptr;
    delete g_channel;
    g_channel = nullptr;
}

extern "C" void _DumpPixelBuffer(int *size, int *width, int *height, const ZYNPixelImageFormat *format)
{
    if (ZYNTrace *channel = ActiveChannel()) PutFullForm(*channel, size, width, height, format);
}

extern "C" void _DumpPixelBufferbpp(int *size, int *width, int *height, int bpp)
{
    if (ZYNTrace *channel = ActiveChannel()) PutDepthForm(*channel, size, width, height, bpp);
}

void ZYNTraceNewPixelBuffer(const char *message, const int *size, const int *width, const int *height,
                            const ZYNPixelImageFormat *format)
{
    ZYNTrace *channel = ActiveChannel();
    if (!channel) return;
    channel->TraPut(message);
    PutFullForm(*channel, size, width, height, format);
}

void ZYNTraceNewPixelBufferBpp(const char *message, const int *size, const int *width, const int *height, int bpp)
{
    ZYNTrace *channel = ActiveChannel();
    if (!channel) return;
    channel->TraPut(message);
    PutDepthForm(*channel, size, width, height, bpp);
}

void ZYNTraceConversionBuffer(const char *message, long long size, ZYNPixelImageFormat target)
{
    ZYNTrace *channel = ActiveChannel();
    if (!channel) return;
    channel->TraPut(message);
    channel->TraPut("Sz:", size);
    channel->TraPut("(");
    channel->TraPut(_GetFormat(target));
    channel->TraPut(")");
    channel->TraPutLN();
}
