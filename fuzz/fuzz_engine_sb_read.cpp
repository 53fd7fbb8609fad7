// Fuzz target of the broad-format engine's memory road (see
// FuzzEngineRead.h).  The seeds are the formats that go to MagickWand's
// coders; the common formats reach the engine core, fuzzed by its own
// targets.  Inputs above a megabyte are skipped.
#include "MagickWandLeaks.h"
#include "FuzzEngineRead.h"

#include <cstdlib>

// Pictures are capped around four megapixels so that a small input that
// claims a huge picture is refused instead of exhausting the fuzzer's memory.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("ZYN_MAX_IMAGE_PIXELS", "4194304", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ZYNMMRasterEngine *engine = zynfuzz::LoadEngine("ZYNMMRasterEngineSB", "GetEngineSB");
    if (size > (1u << 20))
        return 0;
    return zynfuzz::ReadThroughEngine(engine, data, size);
}
