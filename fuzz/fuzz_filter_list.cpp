// Fuzz target of the settings file ImageFilters.cfg: the bytes are read as a
// settings file into a filter list, which must keep its six columns parallel
// and hold only complete rows.
#include "ImageFileIO/Catalogue/ZYNFilterListLoader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ZYNFilterList list;
    const int rows = ZYNFilterListLoader::AppendSettingsRows(list, reinterpret_cast<const char *>(data), size);
    const int n = list.Size();
    if (rows != n || list.access.Size() != n || list.extensions.Size() != n || list.filters.Size() != n ||
        list.options.Size() != n || list.comments.Size() != n)
        std::abort();
    unsigned long sum = 0;
    for (int i = 1; i <= n; ++i) {
        if (list.formats[i].IsEmpty() || list.access[i].IsEmpty() || list.comments[i].IsEmpty()) std::abort();
        sum += static_cast<unsigned long>(list.formats[i].GetLengthInByte() + list.comments[i].GetLengthInByte());
        // A row search is linear: a few rows are enough to exercise it.
        if (i <= 16) {
            const int found = list.FindRow(list.formats[i], list.access[i], false);
            if (found < 1 || found > i) std::abort();
        }
    }
    volatile unsigned long sink = sum;
    (void)sink;
    return 0;
}
