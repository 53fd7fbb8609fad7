// The administrator's page readers: the first engine of a route that keeps
// a memory block open between pages gives the reader, and every page read
// through it is guarded as the administrator guards its engine calls.
// Internal to the library (never installed).
#pragma once

#include "ImageFileIO/Administrator/ZYNRasterRequests.h"
#include "ZYNMMRasterPageReader.h"

#include <memory>

// A guarded reader of the block's pages from the first engine of the route
// that makes one; null when none does or the block is empty.
std::unique_ptr<ZYNMMRasterPageReader> ZYNOpenRasterPages(const ZYNRasterRoute &route, const unsigned char *buffer,
                                                          int length);
