// The file facts: type and base type from the file's own bytes (a guarded
// view of the file: mapped, not read into memory, and safe against a file
// truncated meanwhile), pages through the broad-format engine.
#include "ZYNMediaRasterFormatsFile.h"

#include "ZYNFileView.h"
#include "ZYNFormatsAdapter.h"
#include "ZYNFormatsFileType.h"
#include "ZYNMMRasterEngine.h"

#include <string>

using namespace zynformats;

namespace
{
FileKind KindOfFile(const ZYNString *file)
{
    const std::string path = PathOf(file);
    // Folders, devices and pipes are refused before they are opened.
    ZYNFileView view;
    if (!IsRegularFile(path) || view.Open(path.c_str()) != 0)
        return Identify(nullptr, 0, path.c_str());
    const FileKind kind = Identify(view.Data(), view.Size(), path.c_str());
    // A file that changed while it was looked at tells nothing for sure.
    return view.IsIntact() ? kind : Identify(nullptr, 0, path.c_str());
}

// Formats the engine does not read hold one picture.
int PagesOf(const FileKind &kind, HRESULT result, int pages)
{
    if (SUCCEEDED(result) && pages > 0)
        return pages;
    return kind.type != -1 && !kind.readable ? 1 : 0;
}
} // namespace

int ReadBitmapFileType(const ZYNString *path)
{
    try
    {
        return KindOfFile(path).type;
    }
    catch (...)
    {
        return -1;
    }
}

const char *ReadBitmapBaseType(const ZYNString *path)
{
    try
    {
        return KindOfFile(path).name;
    }
    catch (...)
    {
        return "INVALID";
    }
}

int ReadNumberOfPages(const ZYNString *file)
{
    try
    {
        const std::string path = PathOf(file);
        if (!IsRegularFile(path))
            return 0;
        const FileKind kind = KindOfFile(file);
        if (kind.type == -1)
            return 0;
        ZYNMMRasterEngine *engine = Engine();
        int pages = 0;
        const HRESULT result = engine && kind.readable ? engine->GetNumberOfPages(path.c_str(), nullptr, 0, pages) : E_FAIL;
        return PagesOf(kind, result, pages);
    }
    catch (...)
    {
        return 0;
    }
}

int ReadMemNumberOfPages(void *block, int length)
{
    try
    {
        if (!block || length < 1)
            return 0;
        const FileKind kind = Identify(static_cast<const uint8_t *>(block), size_t(length), nullptr);
        if (kind.type == -1)
            return 0;
        ZYNMMRasterEngine *engine = Engine();
        int pages = 0;
        const HRESULT result = engine && kind.readable
                                   ? engine->GetNumberOfPages(nullptr, static_cast<const unsigned char *>(block),
                                                              length, pages)
                                   : E_FAIL;
        return PagesOf(kind, result, pages);
    }
    catch (...)
    {
        return 0;
    }
}
