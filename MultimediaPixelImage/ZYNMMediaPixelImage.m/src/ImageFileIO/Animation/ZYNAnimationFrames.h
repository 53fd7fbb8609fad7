// What the GIF and MNG interpreters share when they fill an animation: every
// frame brought to the animation's size by the one rule of AddFrame, and the
// frames of an animation read whole kept within the decoding budget
// (ZYN_MAX_ANIMATION_BYTES), checked before the frame list grows.  Internal
// to the library.
#pragma once

#include "ZYNSysTypes.h"

#include <cstdint>

class ZYNPixelImage;
class ZYNVizPixelImageAnimation;

// The bytes `frame` takes once brought to width x height in its own format
// (bilevel frames as packed bits); UINT64_MAX when that cannot be told.
uint64_t ZYNAnimationFrameBytes(const ZYNPixelImage &frame, int width, int height);

// Appends `frame` (AddFrame normalises it): S_OK, or E_OUTOFMEMORY when the
// frame could not be made to size or kept.
HRESULT ZYNAddFrame(ZYNVizPixelImageAnimation &animation, ZYNPixelImage *frame);

// Appends `frame` as ZYNAddFrame does when the `heldBytes` of the
// frames already held and this frame's stay within the budget, and counts
// its bytes in: S_OK.  ZYNMM_E_OVERBUDGET_ANIMATION, with nothing added,
// when they would not; E_OUTOFMEMORY when the frame could not be made to
// size or kept.
HRESULT ZYNAddFrameWithinBudget(ZYNVizPixelImageAnimation &animation, ZYNPixelImage *frame, uint64_t &heldBytes);

// A new reference to `frame` brought to width x height as AddFrame brings
// it, so that a frame read on demand is the picture an animation read whole
// holds; null when that cannot be made.
ZYNPixelImage *ZYNFrameOfSize(ZYNPixelImage *frame, int width, int height);

// Results that refuse a whole animation (memory, the decoding budget), as
// against damaged data, after which the frames before the damage stand.
bool ZYNRefusesAnimation(HRESULT result);
