// The PNG decoder of the MNG interpreter: embedded images and single PNG
// blocks go to the library's PNG reader for memory blocks, which takes the
// file road the settings choose.
#include "ImageFileIO/Animation/ZYNMNGEmbeddedPNG.h"

#include "ZYNFormatPlugins.h"
#include "ZYNPixelImage.h"

namespace
{
ZYNEmbeddedPNGDecoder &CurrentDecoder()
{
    static ZYNEmbeddedPNGDecoder decoder = ZYNDecodeEmbeddedPNG;
    return decoder;
}
} // namespace

ZYNPixelImage *ZYNDecodeEmbeddedPNG(const unsigned char *block, int length)
{
    if (!block || length <= 0) return nullptr;
    // The reader only reads the block; its signature takes a writable one.
    return ReadMemoryPNGPixelImage(const_cast<unsigned char *>(block), length, READ_WRITE);
}

ZYNEmbeddedPNGDecoder ZYNGetEmbeddedPNGDecoder() { return CurrentDecoder(); }

ZYNEmbeddedPNGDecoder ZYNSetEmbeddedPNGDecoder(ZYNEmbeddedPNGDecoder decoder)
{
    const ZYNEmbeddedPNGDecoder previous = CurrentDecoder();
    CurrentDecoder() = decoder ? decoder : ZYNDecodeEmbeddedPNG;
    return previous;
}
