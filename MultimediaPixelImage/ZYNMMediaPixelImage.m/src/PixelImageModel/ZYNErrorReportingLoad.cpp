// Load and unload of error reporting: the buffer trace channel and the
// last-error holder, in that order both ways.
#include "PixelImageModel/ZYNErrorReportingLoad.h"

#include "ZYNPixelBufferTrace.h"

void ZYNErrorReportingLibraryLoad()
{
    ZYNPixelBufferTracesOpen();
    ZYNStatCleanerLifecycle::Construct();
}

void ZYNErrorReportingLibraryUnload()
{
    ZYNPixelBufferTracesClose();
    ZYNStatCleanerLifecycle::Destroy();
}
