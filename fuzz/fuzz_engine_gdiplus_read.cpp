// Fuzz target of the codec-bridge engine's memory road (see FuzzEngineRead.h).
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
    static ZYNMMRasterEngine *engine = zynfuzz::LoadEngine("ZYNMMRasterEngineGDIplus", "GetEngineGDIplus");
    return zynfuzz::ReadThroughEngine(engine, data, size);
}
