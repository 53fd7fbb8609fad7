// Finding and reading the file of an interpreter; see ZYNInterpreterFiles.h.
#include "ImageFileIO/Codecs/ZYNInterpreterFiles.h"

#include "ImageFileIO/Codecs/ZYNHDRCodec.h"
#include "ZYNFile.h"

#include <memory>
#include <new>
#include <sys/stat.h>

namespace
{
// Enough for any header the library writes and for long comment blocks.
constexpr size_t kHDRHeaderBytes = size_t(64) << 10;
} // namespace

ZYNUnicodeString *ZYNResolveInterpreterPath(const ZYNUnicodeString &fileName)
{
    if (fileName.IsEmpty()) return nullptr;
    ZYNUnicodeString resolved;
    if (ZYNGetRealPath(ZYNExpandString(fileName), resolved) != 0 || resolved.IsEmpty()) return nullptr;
    struct stat st;
    if (stat(resolved.ConvertToChar(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    if (ZYNFileAccess(resolved, 0) != 0 || ZYNFileAccess(resolved, 4) != 0) return nullptr;
    return new (std::nothrow) ZYNUnicodeString(resolved);
}

bool ZYNReadInterpreterFile(const ZYNUnicodeString &path, int &file, unsigned char *&data, size_t &size,
                            size_t maxSize)
{
    if (file >= 0) ZYNFClose(file);
    file = -1;
    size = 0;
    if (ZYNFOpen(path, "rbS", &file) != 0) return false;
    long long length = 0;
    if (ZYNFSize(file, &length) != 0 || length < 0 || static_cast<unsigned long long>(length) > maxSize) return false;
    const size_t bytes = static_cast<size_t>(length);
    delete[] data;
    data = new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1]();
    if (!data) return false;
    size_t done = 0;
    if (ZYNFRead(file, data, bytes, &done) != 0 || done != bytes) return false;
    size = bytes;
    return true;
}

bool ZYNReadHDRFileSize(const ZYNUnicodeString &fileName, int &width, int &height)
{
    std::unique_ptr<ZYNUnicodeString> path(ZYNResolveInterpreterPath(fileName));
    if (!path) return false;
    int file = -1;
    if (ZYNFOpen(*path, "rbS", &file) != 0) return false;
    std::unique_ptr<unsigned char[]> head(new (std::nothrow) unsigned char[kHDRHeaderBytes]);
    size_t done = 0;
    const bool read = head && ZYNFRead(file, head.get(), kHDRHeaderBytes, &done) == 0;
    ZYNFClose(file);
    if (!read) return false;
    ZYNHDR::Input in{head.get(), done, 0};
    ZYNHDR::HeaderInfo info;
    ZYNHDR::Resolution res;
    if (!ZYNHDR::ReadHeader(in, info, res)) return false;
    width = res.width;
    height = res.height;
    return true;
}
