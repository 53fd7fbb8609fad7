// KernelDispatch: the one place where the pixel kernels ask what the
// processor offers and whether the environment forces their scalar twins.
// Every answer is found on its first question and kept for the process.
// A static library of its own, so that the codec layer's row kernels ask
// here too without linking the main library.  Never installed.
#pragma once

namespace ZYNKernelDispatch
{
// True when the environment variable ZYN_FORCE_SCALAR_KERNELS is defined
// (any value), as it was at the first call.  The kernels' own switches for
// tests start from this answer.
bool ScalarForcedByEnvironment();

// What the processor offers; false on processors other than x86.
bool HasSSSE3();
bool HasPOPCNT();
bool HasAVX2AndFMA();
bool HasAVX512VBMIAndBW();
} // namespace ZYNKernelDispatch
