// The file front end of ZYNPixelImage, not built yet: nothing is read or
// written.  The filter-list accessors already answer from the list that the
// last-error holder keeps.
//   CreateFromFile (both forms), WriteToFile, IsValidBitmapFile,
//   GetNumberOfPages, GetFileFormatProperties, GetFile...List, UpdateAllList
#include "ZYNPixelImage.h"

#include "ImageFileIO/Catalogue/ZYNFilterListLoader.h"
#include "PixelImageModel/ZYNErrorKeys.h"
#include "PixelImageModel/ZYNPixelFormat.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNStatCleaner.h"

namespace
{
// The filter list, made on first use; null when the holder has no record.
ZYNFilterList *FilterList()
{
    ZYNStatCleaner::InitStatClean(nullptr);
    ZYNPixelFormat *record = ZYNStatCleaner::GetRecord();
    return record ? &record->_formatLists : nullptr;
}

void CopyColumn(ZYNListValZYNString ZYNFilterList::*column, ZYNListValZYNString &list)
{
    const ZYNFilterList *filters = FilterList();
    if (filters) list = filters->*column;
}
} // namespace

ZYNPixelImage *ZYNPixelImage::CreateFromFile(const ZYNString &format, const ZYNString &path, ZYNReadOnlyState state,
                                             int page)
{
    ZYNStatCleaner::InitStatClean(nullptr);
    return nullptr;
}

ZYNPixelImage *ZYNPixelImage::CreateFromFile(const ZYNString &path, ZYNReadOnlyState state, int page)
{
    ZYNStatCleaner::InitStatClean(nullptr);
    return nullptr;
}

int ZYNPixelImage::WriteToFile(const ZYNString &format, const ZYNString &path) const
{
    const ZYNFilterList *filters = FilterList();
    if (!filters || filters->FindRow(format, ZYNString("W"), true) == 0) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::Format);
        return 100;
    }
    // A known writer, but no way to reach it yet.
    return -1;
}

int ZYNPixelImage::IsValidBitmapFile(const ZYNString &path)
{
    ZYNStatCleaner::InitStatClean(nullptr);
    return 0;
}

int ZYNPixelImage::GetNumberOfPages(const ZYNString &path)
{
    ZYNStatCleaner::InitStatClean(nullptr);
    return 0;
}

void ZYNPixelImage::GetFileFormatProperties(const ZYNString &format, const ZYNString &access, ZYNString **extension,
                                            ZYNString **filter, ZYNString **options, ZYNString **comment)
{
    ZYNFilterList *filters = FilterList();
    const int row = filters ? filters->FindRow(format, access, false) : 0;
    if (row == 0) return;
    if (extension) *extension = &filters->extensions[row];
    if (filter) *filter = &filters->filters[row];
    if (options) *options = &filters->options[row];
    if (comment) *comment = &filters->comments[row];
}

void ZYNPixelImage::GetFileFormatList(ZYNListValZYNString &list) { CopyColumn(&ZYNFilterList::formats, list); }
void ZYNPixelImage::GetFileRWList(ZYNListValZYNString &list) { CopyColumn(&ZYNFilterList::access, list); }
void ZYNPixelImage::GetFileExtensionList(ZYNListValZYNString &list) { CopyColumn(&ZYNFilterList::extensions, list); }
void ZYNPixelImage::GetFileOptionsList(ZYNListValZYNString &list) { CopyColumn(&ZYNFilterList::options, list); }
void ZYNPixelImage::GetFileCommentList(ZYNListValZYNString &list) { CopyColumn(&ZYNFilterList::comments, list); }

void ZYNPixelImage::UpdateAllList()
{
    ZYNFilterList *filters = FilterList();
    if (!filters) return;
    filters->Clear();
    ZYNFilterListLoader::Build(*filters, nullptr);
}
