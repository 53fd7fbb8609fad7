// zoom_image: reads an image file, zooms it by a factor and writes the result,
// then reads the written file back to show its size.
//
//   zoom_image IN OUT FACTOR [FORMAT]
//
// FORMAT is a writer name of the library's filter list ("PNG" by default;
// "JPEG", "TIFF", "BMP", ...).  The reading side finds the format by itself.
#include "ZYNPixelImage.h"
#include "ZYNString.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
// The library reports failures through its last-error message, not by
// exceptions: print it with what was being done.
int Fail(const char *what, const char *path)
{
    const ZYNUnicodeString *message = ZYNPixelImage::GetLastError();
    std::fprintf(stderr, "zoom_image: %s '%s': %s\n", what, path,
                 message ? message->ConvertToChar() : "no message");
    return 1;
}

// Owns one reference of a counted image.
struct ImageRef
{
    explicit ImageRef(ZYNPixelImage *image) : p(image) {}
    ~ImageRef() { if (p) p->Release(); }
    ImageRef(const ImageRef &) = delete;
    ImageRef &operator=(const ImageRef &) = delete;
    ZYNPixelImage *p;
};
} // namespace

int main(int argc, char **argv)
{
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: zoom_image IN OUT FACTOR [FORMAT]\n");
        return 2;
    }
    const char *in = argv[1];
    const char *out = argv[2];
    char *end = nullptr;
    const double factor = std::strtod(argv[3], &end);
    if (end == argv[3] || *end || !(factor > 0.0) || factor > 64.0) {
        std::fprintf(stderr, "zoom_image: FACTOR must be a number above 0 and at most 64\n");
        return 2;
    }
    const char *format = argc == 5 ? argv[4] : "PNG";

    ImageRef source(ZYNPixelImage::CreateFromFile(ZYNString(in), READ_WRITE, 0));
    if (!source.p) return Fail("cannot read", in);
    int width = 0, height = 0;
    source.p->GetSize(width, height);

    // The target size is rounded here so that the caller knows it exactly.
    const int zoomedWidth = static_cast<int>(std::lround(width * factor));
    const int zoomedHeight = static_cast<int>(std::lround(height * factor));
    if (zoomedWidth < 1 || zoomedHeight < 1) {
        std::fprintf(stderr, "zoom_image: %d x %d zoomed by %g leaves no pixel\n", width, height, factor);
        return 1;
    }
    const int bilinear = 3;
    ImageRef zoomed(source.p->CreateZoomedImage(zoomedWidth, zoomedHeight, bilinear));
    if (!zoomed.p) return Fail("cannot zoom", in);

    if (zoomed.p->WriteToFile(ZYNString(format), ZYNString(out)) != 0) return Fail("cannot write", out);

    ImageRef check(ZYNPixelImage::CreateFromFile(ZYNString(out), READ_WRITE, 0));
    if (!check.p) return Fail("cannot read back", out);
    int checkWidth = 0, checkHeight = 0;
    check.p->GetSize(checkWidth, checkHeight);
    std::printf("%s: %d x %d -> %s: %d x %d (%s, read back %d x %d)\n", in, width, height, out, zoomedWidth,
                zoomedHeight, format, checkWidth, checkHeight);
    return checkWidth == zoomedWidth && checkHeight == zoomedHeight ? 0 : 1;
}
