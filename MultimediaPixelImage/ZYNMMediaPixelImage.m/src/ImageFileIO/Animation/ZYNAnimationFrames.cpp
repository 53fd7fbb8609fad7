// Filling animations: frames brought to size through AddFrame, and the
// animation budget checked with the frame's size before the list grows.
#include "ImageFileIO/Animation/ZYNAnimationFrames.h"

#include "ZYNDecodeBudget.h"
#include "ZYNMMResultCodes.h"
#include "ZYNPixelImage.h"
#include "ZYNVizPixelImageAnimation.h"

#include <limits>
#include <new>

uint64_t ZYNAnimationFrameBytes(const ZYNPixelImage &frame, int width, int height)
{
    if (width < 0 || height < 0) return std::numeric_limits<uint64_t>::max();
    const int bytesPerPixel = frame.GetBytesPerPixel();
    const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
    // Bilevel rows are coded runs; their packed bits are a fair measure.
    if (bytesPerPixel <= 0) return (w + 7) / 8 * h;
    // Widened before multiplying: 50000 x 50000 at 4 bytes is 10,000,000,000, more than 32 bits
    // hold.
    return w * h * static_cast<uint64_t>(bytesPerPixel);
}

HRESULT ZYNAddFrame(ZYNVizPixelImageAnimation &animation, ZYNPixelImage *frame)
{
    if (!frame) return S_OK;
    const unsigned int before = animation.GetFramesCount();
    animation.AddFrame(frame);
    // Success is read from the frame count: if AddFrame leaves it unchanged, the frame was not
    // kept.
    return animation.GetFramesCount() == before ? E_OUTOFMEMORY : S_OK;
}

HRESULT ZYNAddFrameWithinBudget(ZYNVizPixelImageAnimation &animation, ZYNPixelImage *frame, uint64_t &heldBytes)
{
    if (!frame) return S_OK;
    int width = 0, height = 0;
    animation.GetSize(width, height);
    // Measured at the animation's size, not the frame's own, because AddFrame brings the frame to
    // it.
    const uint64_t bytes = ZYNAnimationFrameBytes(*frame, width, height);
    const ZYNBudgetLimit limit = ZYNCheckAnimationBudget(heldBytes, bytes);
    if (limit != ZYNBudgetLimit::None) return ZYNBudgetResult(limit);
    const HRESULT added = ZYNAddFrame(animation, frame);
    // Only a kept frame is charged, so after a failure the caller's running total still matches
    // the list.
    if (SUCCEEDED(added)) heldBytes += bytes;
    return added;
}

ZYNPixelImage *ZYNFrameOfSize(ZYNPixelImage *frame, int width, int height)
{
    if (!frame) return nullptr;
    // A throwaway one-frame animation does the sizing.
    ZYNVizPixelImageAnimation *holder = new (std::nothrow) ZYNVizPixelImageAnimation(width, height);
    if (!holder) return nullptr;
    holder->AddFrame(frame);
    // Frames count from 1. The reference taken here is the caller's and outlives the holder
    // released next.
    ZYNPixelImage *sized = holder->GetFrame(1);
    holder->Release();
    return sized;
}

bool ZYNRefusesAnimation(HRESULT result)
{
    // True makes ReadPages pass the failure on; false lets it end with S_OK and the frames read so
    // far.
    return result == E_OUTOFMEMORY || ZYNBudgetLimitOfResult(result) != ZYNBudgetLimit::None;
}
