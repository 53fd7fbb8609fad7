// What the reading and writing halves of the codec bridge share: the
// activation report, the extension list, path conversion and the mapping of
// the codec layer's raw formats.  Never installed.
#pragma once

#include "ZYNPlatformCodecs.h"
#include "ZYNReadWriteImageGDIPlus.h"
#include "ZYNString.h"

#include <string>

namespace ZYNGDIPlusBridge
{
// Reports (and only reports) a call made while the engine choice setting
// does not select the bridge.
void CheckActivation();

// True when the path's extension is one the bridge reads.
bool HasReadableExtension(const ZYNUnicodeString &path);

// The codec layer takes UTF-8 paths.
std::string ToCodecPath(const ZYNUnicodeString &path);

// GPI_OTHER for a raw format the bridge does not handle.
ZYNReadWriteGPIPlusFormat FromRawFormat(zyncodec::RawFormat format);
} // namespace ZYNGDIPlusBridge
