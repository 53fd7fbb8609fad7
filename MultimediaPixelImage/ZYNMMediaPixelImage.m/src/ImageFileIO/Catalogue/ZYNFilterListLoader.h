// The filter list: the table of file formats that the application shows in
// its file dialogs and that the file front end of the pixel image consults to
// decide what a format name means.  It is built once per process from the
// user's settings file ImageFilters.cfg (rows of
// name:access:extension:filter:options:comment) followed by the library's
// built-in rows; searches take the first matching row, so a settings row
// overrides a built-in row of the same name and access.  Never installed.
#pragma once

#include "ZYNLists.h"
#include "ZYNString.h"

#include <cstddef>
#include <cstdint>

// Six parallel columns, row i being the i-th entry of each (positions 1 to
// Size()), and the flag that says the list has been built.
struct ZYNFilterList
{
    ZYNListValZYNString formats;    // format name: "BMP", "JPEG_FAIR", ...
    ZYNListValZYNString access;     // "R" for a reader, "W" for a writer
    ZYNListValZYNString extensions; // without dot: "bmp", "tif", ...
    ZYNListValZYNString filters;    // "DEFAULT" for the library's own reader or writer
    ZYNListValZYNString options;    // empty in the built-in rows
    ZYNListValZYNString comments;   // the text shown for the row
    int32_t loaded = 0;             // 1 once built

    int Size() const { return formats.Size(); }
    // Appends one row to the six columns; on failure (out of memory) the
    // columns are left as they were and false is returned.
    bool AppendRow(const ZYNString &format, const ZYNString &access, const ZYNString &extension,
                   const ZYNString &filter, const ZYNString &options, const ZYNString &comment);
    // Empties the six columns and clears the loaded flag.
    void Clear();
    // The first row whose format name equals `format` and whose access equals
    // `access` (exactly, or apart from ASCII case when `accessAnyCase`); 0
    // when there is none.
    int FindRow(const ZYNString &format, const ZYNString &access, bool accessAnyCase) const;
};

class ZYNFilterListLoader
{
public:
    // The name of the settings file, looked for in the settings directory.
    static const char *const kSettingsFileName; // "ImageFilters.cfg"
    // The environment variable that names the settings directory.
    static const char *const kSettingsPathVariable; // "ZYNUserSettingPath"
    // A line of the settings file, its line break included, must fit in
    // this many bytes; the first line that does not ends the reading.
    static constexpr size_t kMaxLineBytes = 259;
    static constexpr int kBuiltInRowCount = 33;

    // Builds the list unless it is already built: the rows of ImageFilters.cfg
    // in `directory` (or, when that is null, in the directory named by
    // ZYNUserSettingPath; no settings rows when neither gives one or the file
    // does not open), then the built-in rows; then sets the loaded flag.
    // Never fails: out of memory leaves the list empty and not loaded.
    static void Build(ZYNFilterList &list, const char *directory);

    // Appends the rows of settings text (the bytes of an ImageFilters.cfg)
    // and returns the number of rows taken.  Lines are split at "\n" (a "\r"
    // before it belongs to the line break) and cut at a zero byte; reading
    // stops at the first line that does not fit in kMaxLineBytes (break
    // included) and after the first megabyte, which no settings file reaches.
    static int AppendSettingsRows(ZYNFilterList &list, const char *data, size_t size);
    // Appends the rows of a settings file; 0 rows when it does not open.
    static int AppendSettingsFile(ZYNFilterList &list, const ZYNUnicodeString &path);
    // Appends the 33 built-in rows; false when memory ran out on the way.
    static bool AppendBuiltInRows(ZYNFilterList &list);
    // Takes one line (without its line break) as a row when it has all six
    // fields; returns whether it was taken.
    static bool AppendSettingsLine(ZYNFilterList &list, const ZYNString &line);
};
