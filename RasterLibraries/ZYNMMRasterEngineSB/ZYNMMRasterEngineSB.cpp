// The default engine of the library ("Snowbound"): the broad-format engine
// of ZYNMagickEngineCore under the name the registry loads first.
#include "ZYNMagickEngineCore.h"

extern "C" ZYNMMRasterEngine *GetEngineSB()
{
    return zynmagick::CreateEngine();
}
