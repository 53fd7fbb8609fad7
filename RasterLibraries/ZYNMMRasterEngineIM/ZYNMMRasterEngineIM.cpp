// The broad-format engine under the name the registry loads first when the
// environment asks for it ("ImageMagick"); the same engine as "Snowbound".
#include "ZYNMagickEngineCore.h"

extern "C" ZYNMMRasterEngine *GetEngineIM()
{
    return zynmagick::CreateEngine();
}
