// Placeholder until the PNG codec lands.
#include "ZYNCodecInternal.h"

namespace zyncodec
{
std::unique_ptr<Bitmap> OpenPNG(const Input &, const Limits &, Status *status)
{
    *status = Status::Unsupported;
    return nullptr;
}
Status EncodePNG(const EncodeSource &, const EncodeOptions &, std::vector<uint8_t> &) { return Status::Unsupported; }
} // namespace zyncodec
