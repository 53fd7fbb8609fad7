// Library-internal door to the block members of ZYNMMImageMetadata: the
// engines that read and write image files fill a metadata object from a real
// EXIF block and take the block back through here, and so do the tests.
// Engine tier (include/engine/): for the engine libraries of RasterLibraries/
// and the engine kit; built with the library, not installed, not part of
// the exported API.
#pragma once

#include "ZYNMMImageMetadata.h"

#include <new>
#include <vector>

class ZYNMMImageMetadataAccess
{
public:
    // Adds the entries of `data`; see ZYNMMImageMetadata::Interpret.
    static HRESULT Interpret(ZYNMMImageMetadata &m, const unsigned char *data, int size,
                             const unsigned char *header = nullptr)
    {
        return m.Interpret(data, size, header);
    }
    // Reads one IFD of `data` at `offset` into the object's own entries.
    static HRESULT InterpretIFD(ZYNMMImageMetadata &m, const unsigned char *data, int size, int offset,
                                unsigned char bigEndian)
    {
        return m.InterpretIFD(data, size, offset, bigEndian, m._entries);
    }
    static HRESULT Generate(const ZYNMMImageMetadata &m, unsigned char *&buffer, int &size, unsigned char exifOnly)
    {
        return m.Generate(buffer, size, exifOnly);
    }
    // Both Generate calls at once: the block in `block`.
    static HRESULT GenerateBlock(const ZYNMMImageMetadata &m, std::vector<unsigned char> &block,
                                 unsigned char exifOnly)
    {
        block.clear();
        unsigned char *none = nullptr;
        int size = 0;
        HRESULT hr = m.Generate(none, size, exifOnly);
        if (FAILED(hr)) return hr;
        try {
            block.resize(static_cast<size_t>(size));
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
        unsigned char *out = block.data();
        hr = m.Generate(out, size, exifOnly);
        if (FAILED(hr)) block.clear();
        return hr;
    }
    static HRESULT SetData(ZYNMMImageMetadata &m, unsigned short tag, unsigned short type, const void *values,
                           int sizeInBytes, int count)
    {
        return m.SetData(tag, type, values, sizeInBytes, count);
    }
    static HRESULT CheckTypeAndSize(const ZYNMMImageMetadata &m, unsigned short tag, unsigned short type, int count,
                                    int &size)
    {
        return m.CheckTypeAndSize(tag, type, count, size);
    }
    static void EmptyIFDList(ZYNMMImageMetadata &m) { m.EmptyIFDList(); }
};
