// Placeholder until the GIF codec lands.
#include "ZYNCodecInternal.h"

namespace zyncodec
{
std::unique_ptr<Bitmap> OpenGIF(const Input &, const Limits &, Status *status)
{
    *status = Status::Unsupported;
    return nullptr;
}
Status EncodeGIF(const EncodeSource &, const EncodeOptions &, std::vector<uint8_t> &) { return Status::Unsupported; }
} // namespace zyncodec
