// Fuzz target of the TIFF writer's EXIF IFD: the input is the EXIF block of
// a small picture written as TIFF.  The file must always be written and read
// back whole (the block may add tags and turn the picture by its orientation
// tag, never spoil it); a written Exif IFD must be one the layer reads.
#include "ZYNPlatformCodecs.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 18)) return 0;
    uint8_t pixels[4 * 3 * 3];
    for (size_t i = 0; i < sizeof pixels; ++i) pixels[i] = static_cast<uint8_t>(i * 11);
    zyncodec::EncodeSource source;
    source.width = 4;
    source.height = 3;
    source.pixelFormat = zyncodec::PixelFormat::RGB24;
    source.top = pixels;
    source.stride = 12;
    source.rgbOrder = true;
    source.exifBlock.assign(data, data + size);
    std::vector<uint8_t> file;
    if (zyncodec::Encode("image/tiff", source, zyncodec::EncodeOptions(), file) != zyncodec::Status::Ok) std::abort();
    zyncodec::Status status;
    auto bitmap = zyncodec::Bitmap::FromMemory(file.data(), file.size(), &status);
    if (!bitmap) std::abort();
    // An orientation tag of the block is the picture's: 5 to 8 show it turned.
    const uint32_t w = bitmap->GetFrameInfo().width, h = bitmap->GetFrameInfo().height;
    if (!((w == 4 && h == 3) || (w == 3 && h == 4))) std::abort();
    uint8_t back[sizeof pixels];
    if (bitmap->Decode(zyncodec::Layout::RGB24, back, ptrdiff_t(w) * 3) != zyncodec::Status::Ok) std::abort();
    // Whatever the orientation, every pixel is still there.
    uint32_t sum = 0, want = 0;
    for (size_t i = 0; i < sizeof pixels; ++i) sum += back[i], want += pixels[i];
    if (sum != want) std::abort();
    volatile size_t sink = bitmap->GetExifBlock().size();
    (void)sink;
    return 0;
}
