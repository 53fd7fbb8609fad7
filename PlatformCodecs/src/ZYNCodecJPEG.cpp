// Placeholder until the JPEG codec lands.
#include "ZYNCodecInternal.h"

namespace zyncodec
{
std::unique_ptr<Bitmap> OpenJPEG(const Input &, const Limits &, Status *status)
{
    *status = Status::Unsupported;
    return nullptr;
}
Status EncodeJPEG(const EncodeSource &, const EncodeOptions &, std::vector<uint8_t> &) { return Status::Unsupported; }
} // namespace zyncodec
