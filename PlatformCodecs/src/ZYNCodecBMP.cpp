// Placeholder until the BMP codec lands.
#include "ZYNCodecInternal.h"

namespace zyncodec
{
std::unique_ptr<Bitmap> OpenBMP(const Input &, const Limits &, Status *status)
{
    *status = Status::Unsupported;
    return nullptr;
}
Status EncodeBMP(const EncodeSource &, const EncodeOptions &, std::vector<uint8_t> &) { return Status::Unsupported; }
} // namespace zyncodec
