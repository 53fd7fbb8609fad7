// The file facts: type and base type from the file's own bytes (mapped, not
// read into memory), pages through the broad-format engine.
#include "ZYNMediaRasterFormatsFile.h"

#include "ZYNFormatsAdapter.h"
#include "ZYNFormatsFileType.h"
#include "ZYNMMRasterEngine.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

using namespace zynformats;

namespace
{
// A regular file mapped read-only for as long as the object lives.
class Mapped
{
public:
    explicit Mapped(const std::string &path)
    {
        // Folders, devices and pipes are refused before they are opened.
        if (!IsRegularFile(path))
            return;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        {
            void *p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED)
            {
                _data = static_cast<const uint8_t *>(p);
                _size = size_t(st.st_size);
            }
        }
        ::close(fd);
    }
    ~Mapped()
    {
        if (_data)
            ::munmap(const_cast<uint8_t *>(_data), _size);
    }
    Mapped(const Mapped &) = delete;
    Mapped &operator=(const Mapped &) = delete;
    const uint8_t *Data() const { return _data; }
    size_t Size() const { return _size; }

private:
    const uint8_t *_data = nullptr;
    size_t _size = 0;
};

FileKind KindOfFile(const ZYNString *file)
{
    const std::string path = PathOf(file);
    const Mapped mapped(path);
    return Identify(mapped.Data(), mapped.Size(), path.c_str());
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
