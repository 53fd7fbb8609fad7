// The codec bridge's readers on a bitmap of the codec layer, for the raster
// engine that serves the bridge's formats (ZYNMMRasterEngineGDIplus) and the
// bridge itself; the rest of the bridge is ZYNReadWriteImageGDIPlus.h.
// Engine tier (include/engine/): built with the library, not installed, as
// it names the codec layer's bitmap, which is not installed either.
#pragma once

#include "ZYNReadWriteImageGDIPlus.h"
#include "ZYNSysTypes.h"

class ZYNPixelImage;

namespace zyncodec
{
class Bitmap;
}

// The reader proper, on a bitmap of the codec layer (whose active frame it
// may change); results and ownership as ZYNReadImageGDIPlus.
HRESULT ZYNReadImageGDIPlusBITMAP(zyncodec::Bitmap &bitmap, ZYNPixelImage *&image, int frame);
// The same without the engine-choice report, for the raster engine on the
// new road (where the engine choice setting says nothing about it).
HRESULT ZYNGDIPlusBridgeRead(zyncodec::Bitmap &bitmap, ZYNPixelImage *&image, int frame);
