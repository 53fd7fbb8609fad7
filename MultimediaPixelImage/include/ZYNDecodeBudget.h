// The decoding budget: how much memory one decoded image and one animation
// may take.  Every reader checks the decoded size of its target layout
// against it before a pixel buffer or a frame list grows, so that a small
// hostile file cannot make the library ask for gigabytes.
//
// The three limits are read once per process from the environment:
//   ZYN_MAX_IMAGE_PIXELS     pixels of one picture      (default 2^28)
//   ZYN_MAX_IMAGE_BYTES      bytes of one decoded image (default 1 GiB)
//   ZYN_MAX_ANIMATION_BYTES  bytes of all the frames of one animation
//                            (default 4 GiB)
// A value that is not a positive decimal number is ignored.  The budget may
// be read from any thread.
#pragma once

#include "ZYNPixelImageFormat.h"
#include "ZYNSysTypes.h"

#include <cstdint>

struct ZYNDecodeBudget
{
    uint64_t maxImagePixels;
    uint64_t maxImageBytes;
    uint64_t maxAnimationBytes;
};

// Which limit a request broke, so that the message can name it.
enum class ZYNBudgetLimit : int
{
    None = 0,
    ImagePixels,
    ImageBytes,
    AnimationBytes,
};

// The budget in force (read once, on first use).
const ZYNDecodeBudget &ZYNGetDecodeBudget();

// Checks one decoded image of width x height pixels of bytesPerPixel bytes
// each (rows padded to `rowAlignment` bytes, 1 for none) against the
// image limits.  Overflow of the product counts as over budget.
ZYNBudgetLimit ZYNCheckImageBudget(uint64_t width, uint64_t height, uint64_t bytesPerPixel,
                                   uint64_t rowAlignment = 1);

// The result of ZYNCheckImageBudget as a result code for a picture decoded
// into `format` (S_OK when it fits).  Black-and-white pictures count one
// byte a pixel: the readers decode them through a grey picture.
HRESULT ZYNCheckPixelImageBudget(uint64_t width, uint64_t height, ZYNPixelImageFormat format);

// Checks an animation that already holds `heldBytes` of frames and is about
// to add `addBytes` more.
ZYNBudgetLimit ZYNCheckAnimationBudget(uint64_t heldBytes, uint64_t addBytes);

// The environment variable that raises a limit ("ZYN_MAX_IMAGE_BYTES", ...),
// and the limit's value; null and 0 for None.
const char *ZYNBudgetVariable(ZYNBudgetLimit limit);
uint64_t ZYNBudgetValue(ZYNBudgetLimit limit);

// The result code of a broken limit (ZYNMM_E_OVERBUDGET_...), S_OK for None;
// and the limit of such a code (None for any other code).
HRESULT ZYNBudgetResult(ZYNBudgetLimit limit);
ZYNBudgetLimit ZYNBudgetLimitOfResult(HRESULT code);

// Leaves the error key "OverBudget" in this thread's last-error holder,
// whose message names the limit, its value and the variable that raises it.
void ZYNReportOverBudget(ZYNBudgetLimit limit);
