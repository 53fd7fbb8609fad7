// The plain functions of the file roads: the engine choice setting, the
// choice between the new road (through the raster administrator) and the
// old one (straight to the format libraries), file extensions and the image
// directories where bare image names are looked up.
#pragma once

#include "ZYNString.h"

// Which outside codecs serve file requests.
enum ZYNGDIPlus_RM : int
{
    ZYNGDIPlusOff_RMOff = 0,
    ZYNGDIPlusOn_RMOff = 1,
    ZYNGDIPlusOff_RMOn = 2,
};

// The environment ("ZYNGDIPlusOn_RMOff", "ZYNGDIPlusOff_RMOn", the second
// winning) is read on the first call and, when it named a choice, wins over
// the settable value, which starts at ZYNGDIPlusOff_RMOn.
ZYNGDIPlus_RM ZYNGDIPlus_RM_Activation();
void ZYNGDIPlus_RM_SetActivation(ZYNGDIPlus_RM value);

// 1 for the new road, 0 when "UseOldImageAPI" was defined at the first call.
int UseNewImageAPI();

// The text after the last '.'; when that text reads as a whole number
// (a.tif.002), the text between the two last dots.  Empty for a path shorter
// than two characters or without a dot.  Case is kept.
ZYNUnicodeString GetFileExtension(const ZYNUnicodeString &path);

// Looks for `fileName` in each ';'-separated folder of the variable, then in
// its "normal" and "small" sub-folders; the first that exists is returned in
// a buffer of this thread that the next call overwrites.  Null when the
// variable is undefined or nothing is found.  A candidate longer than the
// buffer is skipped, never cut.
char *ZYNGetPathNameFromEnv(const char *variable, const char *fileName);
// The same for "ZYNGraphicPath".
char *ZYNGetImagePathName(const char *fileName);
