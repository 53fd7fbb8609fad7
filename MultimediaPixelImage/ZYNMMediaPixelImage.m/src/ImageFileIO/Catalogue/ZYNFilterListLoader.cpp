// Building the filter list: the settings file ImageFilters.cfg read line by
// line into rows, then the built-in rows of the library's own readers and
// writers.  The settings file is the user's and may be damaged: a line that
// is not a full row adds nothing, and reading stops at a line too long for
// the line buffer or once the file grows beyond any real settings file.
#include "ImageFileIO/Catalogue/ZYNFilterListLoader.h"

#include "ZYNEnvironment.h"
#include "ZYNFile.h"

#include <string>

const char *const ZYNFilterListLoader::kSettingsFileName = "ImageFilters.cfg";
const char *const ZYNFilterListLoader::kSettingsPathVariable = "ZYNUserSettingPath";

namespace
{
// A settings file holds a few dozen rows of some fifty bytes.  Anything
// beyond this is not one (a device or a runaway file) and is not read on.
constexpr size_t kMaxSettingsBytes = 1u << 20;
constexpr int kFieldCount = 6;

struct BuiltInRow
{
    const char *format;
    const char *access;
    const char *extension;
    const char *comment;
};

// Appended after the settings rows, in this order; filter "DEFAULT" and no
// options in every row.
constexpr BuiltInRow kBuiltInRows[] = {
    {"BMP", "R", "bmp", "Windows Bitmap"},
    {"JPEG", "R", "jpg", "JPEG"},
    {"PICTURE", "R", "picture", "PRAXO Picture"},
    {"RGB", "R", "rgb", "Silicon Graphics Files"},
    {"RGBA", "R", "rgba", "Silicon Graphics Files"},
    {"TIFF", "R", "tif", "Tagged Image File Format"},
    {"PNG", "R", "png", "Portable Network Graphics"},
    {"BMP", "W", "bmp", "Windows Bitmap"},
    {"HDR", "R", "hdr", "Radiance HDR RGBE"},
    {"HDR", "W", "hdr", "Radiance HDR RGBE"},
    {"CALS", "W", "cals", "CALS Group 4"},
    {"GIF", "W", "gif", "Graphics Interchange Format"},
    {"IFF", "W", "iff", "Amiga IFF"},
    {"IOCA", "W", "ioca", "Image Object Content Architecture"},
    {"JPEG_FAIR", "W", "jpg", "JPEG Fair Quality"},
    {"JPEG", "W", "jpg", "JPEG Medium Quality"},
    {"JPEG_HIGH", "W", "jpg", "JPEG High Quality"},
    {"PCX", "W", "pcx", "Zsoft Paintbrush"},
    {"PICT", "W", "pic", "Apple Macintosh File Format"},
    {"PNG", "W", "png", "Portable Network Graphics"},
    {"PSD", "W", "psd", "Adobe Photoshop Format"},
    {"RAST", "W", "ras", "Sun Raster File"},
    {"RGB", "W", "rgb", "Silicon Graphics Files"},
    {"TGA", "W", "tga", "Truevision Targa"},
    {"TIFF", "W", "tif", "TIFF True Color"},
    {"TIFFTCPB", "W", "tif", "TIFF True Color Packbits"},
    {"TIFFINDEX", "W", "tif", "TIFF Indexed"},
    {"TIFFPB", "W", "tif", "TIFF Indexed Packbits"},
    {"TIFFGREY", "W", "tif", "TIFF Grey Scale Packbits"},
    {"TIFFBWPB", "W", "tif", "TIFF BW Packbits"},
    {"TIFFG4", "W", "tif", "TIFF CCITT Group 4"},
    {"XPM", "W", "xpm", "X-Window Pixmap"},
    {"XWD", "W", "xwd", "X-Window Dump"},
};
static_assert(sizeof(kBuiltInRows) / sizeof(kBuiltInRows[0]) == ZYNFilterListLoader::kBuiltInRowCount,
              "the built-in rows and their count disagree");

// Cuts a byte stream into lines as the settings file is read in text mode:
// "\r\n" counts as one line break, a line ends at its break or at the end of
// the data, and the first line that does not fit in the line buffer (its
// break included) ends the reading.
class LineCutter
{
public:
    explicit LineCutter(ZYNFilterList &list) : _list(list) {}

    bool Stopped() const { return _stopped; }
    int Rows() const { return _rows; }

    void Feed(const char *data, size_t size)
    {
        for (size_t i = 0; i < size && !_stopped; ++i) Take(data[i]);
    }

    void Finish()
    {
        if (_stopped || _line.empty()) return;
        if (_line.size() > ZYNFilterListLoader::kMaxLineBytes) return;
        Emit();
    }

    void Stop() { _stopped = true; }

private:
    void Take(char c)
    {
        if (c == '\n') {
            if (!_line.empty() && _line.back() == '\r') _line.pop_back();
            if (_line.size() + 1 > ZYNFilterListLoader::kMaxLineBytes) {
                _stopped = true;
                return;
            }
            Emit();
            return;
        }
        // One byte more than a line may hold, for a "\r" that turns out to
        // belong to the line break.
        if (_line.size() >= ZYNFilterListLoader::kMaxLineBytes + 1) {
            _stopped = true;
            return;
        }
        _line.push_back(c);
    }

    void Emit()
    {
        // The line is text: a zero byte ends it.
        size_t zero = _line.find('\0');
        if (zero != std::string::npos) _line.resize(zero);
        if (ZYNFilterListLoader::AppendSettingsLine(_list, ZYNString(_line))) ++_rows;
        _line.clear();
    }

    ZYNFilterList &_list;
    std::string _line;
    bool _stopped = false;
    int _rows = 0;
};

// Every "::" becomes ": :", scanning from the left, so that an empty field
// between two colons turns into one blank.  The scan goes on after each
// replaced pair: ":::" gives ": ::", whose last two colons still stand
// together and so still mark an absent field.
std::string SpaceOutEmptyFields(const std::string &line)
{
    std::string out;
    out.reserve(line.size() + line.size() / 2);
    size_t pos = 0;
    while (pos < line.size()) {
        size_t pair = line.find("::", pos);
        if (pair == std::string::npos) {
            out.append(line, pos, std::string::npos);
            break;
        }
        out.append(line, pos, pair - pos);
        out.append(": :");
        pos = pair + 2;
    }
    return out;
}
} // namespace

bool ZYNFilterList::AppendRow(const ZYNString &format, const ZYNString &accessText, const ZYNString &extension,
                              const ZYNString &filter, const ZYNString &optionText, const ZYNString &comment)
{
    ZYNListValZYNString *const columns[kFieldCount] = {&formats, &access, &extensions, &filters, &options, &comments};
    const ZYNString *const values[kFieldCount] = {&format, &accessText, &extension, &filter, &optionText, &comment};
    const int before = Size();
    try {
        for (int i = 0; i < kFieldCount; ++i) columns[i]->Append(*values[i]);
    } catch (...) {
        // Keep the columns parallel: a row is in all six or in none.
        for (ZYNListValZYNString *column : columns)
            while (column->Size() > before) column->RemovePosition(column->Size());
        return false;
    }
    return true;
}

void ZYNFilterList::Clear()
{
    formats.RemoveAll();
    access.RemoveAll();
    extensions.RemoveAll();
    filters.RemoveAll();
    options.RemoveAll();
    comments.RemoveAll();
    loaded = 0;
}

int ZYNFilterList::FindRow(const ZYNString &format, const ZYNString &accessText, bool accessAnyCase) const
{
    const int rows = Size();
    for (int i = 1; i <= rows; ++i) {
        if (formats[i] != format) continue;
        const bool accessMatches = accessAnyCase ? access[i].CompareByCase(accessText) == 1 : access[i] == accessText;
        if (accessMatches) return i;
    }
    return 0;
}

bool ZYNFilterListLoader::AppendSettingsLine(ZYNFilterList &list, const ZYNString &line)
{
    const std::string text = SpaceOutEmptyFields(line.Std()) + ":";
    // Fields are cut at each colon from the left; a field of no characters
    // (two colons still together, or a colon first on the line) is absent.
    std::string fields[kFieldCount];
    size_t pos = 0;
    for (int i = 0; i < kFieldCount; ++i) {
        size_t colon = text.find(':', pos);
        if (colon == std::string::npos) break;
        fields[i] = text.substr(pos, colon - pos);
        pos = colon + 1;
    }
    // A row needs its name and access; a line that has them but lacks any
    // other field is skipped as well, so that a damaged line can never stand
    // in for a built-in row with an empty filter.
    for (const std::string &field : fields)
        if (field.empty()) return false;
    return list.AppendRow(ZYNString(fields[0]), ZYNString(fields[1]), ZYNString(fields[2]), ZYNString(fields[3]),
                          ZYNString(fields[4]), ZYNString(fields[5]));
}

int ZYNFilterListLoader::AppendSettingsRows(ZYNFilterList &list, const char *data, size_t size)
{
    if (!data) return 0;
    LineCutter cutter(list);
    cutter.Feed(data, size < kMaxSettingsBytes ? size : kMaxSettingsBytes);
    if (size > kMaxSettingsBytes) cutter.Stop();
    cutter.Finish();
    return cutter.Rows();
}

int ZYNFilterListLoader::AppendSettingsFile(ZYNFilterList &list, const ZYNUnicodeString &path)
{
    ZYNFileInfo info{};
    if (ZYNGetFileInfo(path, &info) < 0 || info.isDirectory) return 0;
    int fd = -1;
    if (ZYNFOpen(path, "rbS", &fd) < 0) return 0;
    // Closed on every way out, out-of-memory included.
    struct Closer
    {
        int fd;
        ~Closer() { ZYNFClose(fd); }
    } closer{fd};
    LineCutter cutter(list);
    char buffer[4096];
    size_t total = 0;
    while (!cutter.Stopped()) {
        size_t done = 0;
        if (ZYNFRead(fd, buffer, sizeof buffer, &done) < 0 || done == 0) break;
        if (done > sizeof buffer) break;
        if (done > kMaxSettingsBytes - total) {
            cutter.Feed(buffer, kMaxSettingsBytes - total);
            cutter.Stop();
            break;
        }
        total += done;
        cutter.Feed(buffer, done);
    }
    cutter.Finish();
    return cutter.Rows();
}

bool ZYNFilterListLoader::AppendBuiltInRows(ZYNFilterList &list)
{
    const ZYNString filter("DEFAULT");
    const ZYNString noOptions;
    for (const BuiltInRow &row : kBuiltInRows)
        if (!list.AppendRow(ZYNString(row.format), ZYNString(row.access), ZYNString(row.extension), filter,
                            noOptions, ZYNString(row.comment)))
            return false;
    return true;
}

void ZYNFilterListLoader::Build(ZYNFilterList &list, const char *directory)
{
    if (list.loaded) return;
    try {
        const char *folder = directory ? directory : ZYNGetEnv(kSettingsPathVariable);
        // An empty setting names no folder (it would otherwise read the file
        // from whatever the current directory happens to be).
        if (folder && *folder) {
            ZYNUnicodeString path;
            if (ZYNMakePath(ZYNUnicodeString(folder), ZYNUnicodeString(kSettingsFileName), path) >= 0)
                AppendSettingsFile(list, path);
        }
        if (!AppendBuiltInRows(list)) {
            list.Clear();
            return;
        }
        list.loaded = 1;
    } catch (...) {
        // Out of memory: an empty list that is not marked built, so that the
        // next rebuild tries again.
        list.Clear();
    }
}
