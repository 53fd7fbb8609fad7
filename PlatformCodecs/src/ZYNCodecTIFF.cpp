// Placeholder until the TIFF codec lands.
#include "ZYNCodecInternal.h"

namespace zyncodec
{
std::unique_ptr<Bitmap> OpenTIFF(const Input &, const Limits &, Status *status)
{
    *status = Status::Unsupported;
    return nullptr;
}
Status EncodeTIFF(const EncodeSource &, const EncodeOptions &, std::vector<uint8_t> &) { return Status::Unsupported; }
} // namespace zyncodec
