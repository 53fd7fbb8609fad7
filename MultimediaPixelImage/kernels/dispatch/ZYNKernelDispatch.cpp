// KernelDispatch: the environment read once, the processor asked once.
#include "dispatch/ZYNKernelDispatch.h"

#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
// The processor query below takes x86 feature names, which compilers for other targets reject, so
// the calls are removed by the preprocessor rather than by a run-time test.
#define ZYN_ASK_X86 1
#else
#define ZYN_ASK_X86 0
#endif

namespace ZYNKernelDispatch
{
bool ScalarForcedByEnvironment()
{
    // Initialising a local static is thread-safe, so concurrent first callers all get one answer.
    static const bool forced = std::getenv("ZYN_FORCE_SCALAR_KERNELS") != nullptr;
    return forced;
}

bool HasSSSE3()
{
#if ZYN_ASK_X86
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
#else
    return false;
#endif
}

bool HasPOPCNT()
{
#if ZYN_ASK_X86
    static const bool has = __builtin_cpu_supports("popcnt");
    return has;
#else
    return false;
#endif
}

bool HasAVX2AndFMA()
{
#if ZYN_ASK_X86
    // Separate features: AVX2 without FMA gives false.
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
#else
    return false;
#endif
}

bool HasAVX512VBMIAndBW()
{
#if ZYN_ASK_X86
    // A processor with AVX512BW but no VBMI, such as Skylake-X, gives false.
    static const bool has = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
    return has;
#else
    return false;
#endif
}
} // namespace ZYNKernelDispatch
