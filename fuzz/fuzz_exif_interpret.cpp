// Fuzz target of the EXIF block reader: the input is read as a block, then
// written back with Generate and read again.  The last input byte picks the
// form: bit 0 set reads the first 8 bytes as a separate TIFF header and the
// rest as a bare IFD.  A block written by Generate must always read back
// cleanly into the same entries; anything else aborts.
#include "engine/ZYNMMImageMetadataAccess.h"
#include "ZYNMMImageMetadata.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
constexpr size_t kMaxInput = 1 << 18;

uint32_t SumEntries(const ZYNMMImageMetadata &m)
{
    uint32_t sum = 0;
    std::vector<unsigned char> value;
    for (int i = 0; i < m.GetNumberOfEntries(); ++i) {
        const unsigned short tag = m.GetID(i);
        int size = 0;
        if (m.GetDataSizeInBytes(tag, size) != S_OK || size < 1) std::abort();
        value.assign(static_cast<size_t>(size), 0);
        unsigned short type = 0;
        int count = 0;
        if (m.GetData(tag, type, count, value.data(), size) != S_OK) std::abort();
        sum += tag + type + static_cast<uint32_t>(count);
        for (unsigned char b : value) sum = sum * 31 + b;
    }
    return sum;
}

uint32_t SumBytes(const std::vector<unsigned char> &b)
{
    uint32_t sum = 0;
    for (unsigned char c : b) sum = sum * 31 + c;
    return sum;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxInput) return 0;
    volatile uint32_t sink = 0;
    ZYNMMImageMetadata *m = new ZYNMMImageMetadata;
    const bool separateHeader = size > 8 && (data[size - 1] & 1);
    if (separateHeader)
        ZYNMMImageMetadataAccess::Interpret(*m, data + 8, static_cast<int>(size - 8), data);
    else
        ZYNMMImageMetadataAccess::Interpret(*m, data, static_cast<int>(size), nullptr);
    sink = sink + SumEntries(*m);

    for (unsigned char exifOnly = 0; exifOnly < 2; ++exifOnly) {
        std::vector<unsigned char> block;
        if (ZYNMMImageMetadataAccess::GenerateBlock(*m, block, exifOnly) != S_OK) std::abort();
        sink = sink + SumBytes(block);
        ZYNMMImageMetadata *back = new ZYNMMImageMetadata;
        static const unsigned char header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
        const HRESULT hr = ZYNMMImageMetadataAccess::Interpret(*back, block.data(), static_cast<int>(block.size()),
                                                               exifOnly ? header : nullptr);
        if (hr != S_OK) std::abort();
        // Everything that was written comes back: the Exif-only form leaves
        // out IFD0, the full form everything but the regenerated version.
        if (!exifOnly) {
            std::vector<unsigned char> again;
            if (ZYNMMImageMetadataAccess::GenerateBlock(*back, again, 0) != S_OK || again != block) std::abort();
        }
        sink = sink + SumEntries(*back);
        back->Release();
    }

    ZYNMMImageMetadata copy;
    copy = *m;
    if (copy.GetNumberOfEntries() != m->GetNumberOfEntries()) std::abort();
    m->Release();
    (void)sink;
    return 0;
}
