// The decoding budget of every reader: the three limits read once from the
// environment, the checked-size tests against them, and the message that
// names the limit a file broke.
#include "ZYNDecodeBudget.h"

#include "PixelImageModel/ZYNErrorKeys.h"
#include "ZYNMMResultCodes.h"
#include "ZYNStatCleaner.h"
#include "ZYNString.h"

#include <cstdlib>
#include <limits>
#include <string>

namespace
{
// Size limits that keep a decoder from allocating too much for one picture or animation. The check
// functions compare sizes with a shared budget and return the limit that was broken, or None. That
// value is then turned into a result code, a variable name or the limit's number, and a result
// code can be turned back into the limit. Readers check before allocating, as ReadBitmap does
// through ZYNCheckPixelImageBudget.
constexpr uint64_t kGiB = uint64_t(1) << 30;

uint64_t FromEnvironment(const char *name, uint64_t fallback)
{
    const char *text = std::getenv(name);
    if (!text || !*text) return fallback;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Trailing text such as "512MB" falls back as a whole instead of counting as 512. The minus
    // sign needs its own test because strtoull accepts it and wraps, turning "-1" into the largest
    // 64-bit value.
    if (end == text || *end != '\0' || value == 0 || text[0] == '-') return fallback;
    return value;
}

// a * b, or false when it does not fit in 64 bits.
bool Multiply(uint64_t a, uint64_t b, uint64_t &product)
{
    // Dividing first finds the overflow before the product can wrap to a small number that would
    // pass a limit.
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return false;
    product = a * b;
    return true;
}
} // namespace

const ZYNDecodeBudget &ZYNGetDecodeBudget()
{
    // A function-local static is made once even when the first calls come
    // from several threads at the same time.
    static const ZYNDecodeBudget budget = {
        FromEnvironment("ZYN_MAX_IMAGE_PIXELS", uint64_t(1) << 28),
        FromEnvironment("ZYN_MAX_IMAGE_BYTES", kGiB),
        FromEnvironment("ZYN_MAX_ANIMATION_BYTES", 4 * kGiB),
    };
    return budget;
}

ZYNBudgetLimit ZYNCheckImageBudget(uint64_t width, uint64_t height, uint64_t bytesPerPixel, uint64_t rowAlignment)
{
    const ZYNDecodeBudget &budget = ZYNGetDecodeBudget();
    uint64_t pixels = 0;
    // Pixels are tested first, so a picture over both limits reports this one. Reaching a limit
    // exactly is allowed: 16384 x 16384 at four bytes a pixel meets both defaults and passes.
    if (!Multiply(width, height, pixels) || pixels > budget.maxImagePixels) return ZYNBudgetLimit::ImagePixels;
    uint64_t row = 0;
    if (!Multiply(width, bytesPerPixel, row)) return ZYNBudgetLimit::ImageBytes;
    if (rowAlignment > 1) {
        const uint64_t rest = row % rowAlignment;
        // Rounds the row up to the alignment: 15 bytes aligned to 4 leave a rest of 3, so 1 is
        // added to make 16.
        if (rest && row > std::numeric_limits<uint64_t>::max() - (rowAlignment - rest)) return ZYNBudgetLimit::ImageBytes;
        if (rest) row += rowAlignment - rest;
    }
    uint64_t bytes = 0;
    if (!Multiply(row, height, bytes) || bytes > budget.maxImageBytes) return ZYNBudgetLimit::ImageBytes;
    return ZYNBudgetLimit::None;
}

HRESULT ZYNCheckPixelImageBudget(uint64_t width, uint64_t height, ZYNPixelImageFormat format)
{
    const ZYNPixelFormatInfo *info = ZYNGetPixelFormatInfo(format);
    uint64_t bytesPerPixel = info && info->bytesPerPixel > 0 ? uint64_t(info->bytesPerPixel) : 4;
    // Bilevel is charged for the grey buffer ReadBiLevel decodes into, not for its packed rows.
    if (format == BILEVEL) bytesPerPixel = 1;
    return ZYNBudgetResult(ZYNCheckImageBudget(width, height, bytesPerPixel));
}

ZYNBudgetLimit ZYNCheckAnimationBudget(uint64_t heldBytes, uint64_t addBytes)
{
    const uint64_t limit = ZYNGetDecodeBudget().maxAnimationBytes;
    // The first test keeps the subtraction from wrapping below zero.
    if (heldBytes > limit || addBytes > limit - heldBytes) return ZYNBudgetLimit::AnimationBytes;
    return ZYNBudgetLimit::None;
}

const char *ZYNBudgetVariable(ZYNBudgetLimit limit)
{
    switch (limit) {
    case ZYNBudgetLimit::ImagePixels: return "ZYN_MAX_IMAGE_PIXELS";
    case ZYNBudgetLimit::ImageBytes: return "ZYN_MAX_IMAGE_BYTES";
    case ZYNBudgetLimit::AnimationBytes: return "ZYN_MAX_ANIMATION_BYTES";
    case ZYNBudgetLimit::None: break;
    }
    return nullptr;
}

uint64_t ZYNBudgetValue(ZYNBudgetLimit limit)
{
    const ZYNDecodeBudget &budget = ZYNGetDecodeBudget();
    switch (limit) {
    case ZYNBudgetLimit::ImagePixels: return budget.maxImagePixels;
    case ZYNBudgetLimit::ImageBytes: return budget.maxImageBytes;
    case ZYNBudgetLimit::AnimationBytes: return budget.maxAnimationBytes;
    case ZYNBudgetLimit::None: break;
    }
    return 0;
}

HRESULT ZYNBudgetResult(ZYNBudgetLimit limit)
{
    switch (limit) {
    case ZYNBudgetLimit::ImagePixels: return ZYNMM_E_OVERBUDGET_PIXELS;
    case ZYNBudgetLimit::ImageBytes: return ZYNMM_E_OVERBUDGET_BYTES;
    case ZYNBudgetLimit::AnimationBytes: return ZYNMM_E_OVERBUDGET_ANIMATION;
    case ZYNBudgetLimit::None: break;
    }
    return S_OK;
}

ZYNBudgetLimit ZYNBudgetLimitOfResult(HRESULT code)
{
    // Must stay the inverse of ZYNBudgetResult. Unrelated failures also give None, so None does
    // not mean success.
    if (code == ZYNMM_E_OVERBUDGET_PIXELS) return ZYNBudgetLimit::ImagePixels;
    if (code == ZYNMM_E_OVERBUDGET_BYTES) return ZYNBudgetLimit::ImageBytes;
    if (code == ZYNMM_E_OVERBUDGET_ANIMATION) return ZYNBudgetLimit::AnimationBytes;
    return ZYNBudgetLimit::None;
}

void ZYNReportOverBudget(ZYNBudgetLimit limit)
{
    if (limit == ZYNBudgetLimit::None) return;
    ZYNStatCleaner::ReportResult(ZYNBudgetResult(limit));
}
