// The file front end of ZYNPixelImage, reading side: images from files by
// format name or of any format, file tests and page counts, and the filter
// list's accessors.  Writing is in ZYNPixelImageFileWrite.cpp.
//
// With the new image interface reads go through the raster administrator;
// with the old one through the exported readers of ZYNFormatPlugins.h,
// chosen by the filter list's reader rows.
#include "ZYNPixelImage.h"

#include "ImageFileIO/Catalogue/ZYNFilterListLoader.h"
#include "ImageFileIO/EntryPoints/ZYNEntryPoints.h"
#include "PixelImageModel/ZYNErrorKeys.h"
#include "PixelImageModel/ZYNPixelFormat.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNFormatPlugins.h"
#include "ZYNMMRasterAdministrator.h"
#include "ZYNMMResultCodes.h"
#include "ZYNStatCleaner.h"
#include "ZYNVizHDRInterpreter.h"

#include <mutex>
#include <new>
#include <shared_mutex>

namespace
{
// The record that holds the filter list, made on first use; null when the
// holder has no record.
ZYNPixelFormat *FilterRecord()
{
    // This has to run before GetRecord, since it is the step that sets the record up.
    ZYNStatCleaner::InitStatClean(nullptr);
    return ZYNStatCleaner::GetRecord();
}

// The column is chosen by a pointer to member, so one body serves all the list getters. The copy
// is made under the shared lock, which keeps UpdateAllList from rebuilding the list halfway
// through. Without a record the caller's list stays unchanged.
void CopyColumn(ZYNListValZYNString ZYNFilterList::*column, ZYNListValZYNString &list)
{
    const ZYNPixelFormat *record = FilterRecord();
    if (!record) return;
    std::shared_lock<std::shared_mutex> reading(record->_formatListsLock);
    list = record->_formatLists.*column;
}

// The engine that reads PNG files best is asked first around PNG reads, for
// that read only: the favourite that other callers set stays theirs.
const char *const kPNGFavourite = "OpenAPI";

// Every failed read leaves a message: the key of the result when it has
// one, "ReadError" otherwise.
void ReportReadFailure(HRESULT result)
{
    if (ZYNErrorKeyOfResult(result))
        ZYNStatCleaner::ReportResult(result);
    else
        ZYNPixelImageAccess::SetError(ZYNErrorKey::ReadError);
}

// The administrator's read of a path, with the result handled the same way
// for both forms of CreateFromFile.
ZYNPixelImage *ReadThroughAdministrator(ZYNMMRasterAdministrator *administrator, const ZYNUnicodeString &path,
                                        ZYNReadOnlyState state, int page, int hint, bool pngFavourite)
{
    // Starting from null lets the failure branch tell whether the administrator handed over an
    // image before it failed; such an image is released there and never reaches the caller.
    ZYNPixelImage *image = nullptr;
    const HRESULT result = pngFavourite
                               ? administrator->Read(path, image, page, hint, ZYNUnicodeString(kPNGFavourite))
                               : administrator->Read(path, image, page, hint);
    if (result < 0) {
        if (image) image->Release();
        ReportReadFailure(result);
        return nullptr;
    }
    if (image && state == READ_ONLY) image->LockAsReadOnly();
    return image;
}

// Folders, devices and pipes are never opened as image files.
bool Refused(const ZYNString &path)
{
    // True means the message is already set, so callers just return null. An absent file is not
    // refused here; it fails later, in the read itself.
    if (path.IsEmpty() || !ZYNEntryPoints::IsFileOrAbsent(path.ConvertToChar())) {
        ZYNStatCleaner::ReportResult(ZYNMM_E_FILEOPEN);
        return true;
    }
    return false;
}

ZYNPixelImage *ReadHDR(const ZYNString &path, ZYNReadOnlyState state)
{
    ZYNVizHDRInterpreter *interpreter = new (std::nothrow) ZYNVizHDRInterpreter(ZYNUnicodeString(path));
    if (!interpreter) return nullptr;
    // The interpreter is released whether or not it was ready, and the image outlives it. A null
    // result leaves no message here; CreateFromFile sets ReadError for it.
    ZYNPixelImage *image = interpreter->IsReady() ? interpreter->CreatePixelImageFromFile() : nullptr;
    interpreter->Release();
    if (image && state == READ_ONLY) image->LockAsReadOnly();
    return image;
}
} // namespace

// With the new interface the format name becomes a hint and the administrator reads the file. With
// the old one the filter list's "R" row must say "DEFAULT" before a built-in reader is chosen by
// name. Only the TIFF reader is given the page on the old road, whereas the administrator gets it
// for every format.
ZYNPixelImage *ZYNPixelImage::CreateFromFile(const ZYNString &format, const ZYNString &path, ZYNReadOnlyState state,
                                             int page)
{
    ZYNStatCleaner::InitStatClean(nullptr);
    const std::string &name = format.Std();

    if (UseNewImageAPI()) {
        int hint;
        if (name == "RGB" || name == "RGBA")
            hint = MMIF_SGI;
        else if (name == "PICTURE")
            hint = MMIF_PICTURE;
        else if (name == "TIFF")
            hint = MMIF_TIFF;
        else if (name == "JPEG")
            hint = MMIF_JPEG;
        else if (name == "PNG")
            hint = MMIF_PNG;
        else if (name == "BMP")
            hint = MMIF_BMP;
        else if (name == "HDR")
            hint = 0; // the administrator knows HDR files by their extension
        else
            return nullptr;
        if (Refused(path)) return nullptr;
        ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
        if (!administrator) {
            ZYNStatCleaner::ReportResult(E_OUTOFMEMORY);
            return nullptr;
        }
        // The PNG favourite follows the requested format name, not the contents of the file.
        return ReadThroughAdministrator(administrator, ZYNUnicodeString(path), state, page, hint, name == "PNG");
    }

    ZYNString filter;
    const bool found = ZYNPixelFormat::FindFilter(format, ZYNString("R"), true, filter);
    ZYNPixelImage *image = nullptr;
    // A row with another filter runs no reader, so image stays null and the failure is settled at
    // the end of the method.
    if (found && filter == ZYNString("DEFAULT")) {
        if (Refused(path)) return nullptr;
        const char *file = path.ConvertToChar();
        if (name == "TIFF") {
            int status = 0;
            image = ReadTIFFPixelImage(file, state, page, &status);
        } else if (name == "RGB" || name == "RGBA") {
            image = ReadRGBPixelImage(file, state);
        } else if (name == "PICTURE") {
            image = ReadPicturePixelImage(file, state);
        } else if (name == "JPEG" || name == "PNG") {
            // JPEG files take this reader too, despite its name.
            image = ReadPNGPixelImage(file, state);
        } else if (name == "BMP") {
            image = ReadBMPPixelImage(file, state);
        } else if (name == "HDR") {
            image = ReadHDR(path, state);
        }
    }
    if (image) return image;
    // A missing reader row sets ReadError for every format. When the row was found, a failed TIFF
    // read gets no message from this method, while the other formats do.
    if (!found || name != "TIFF") ZYNPixelImageAccess::SetError(ZYNErrorKey::ReadError);
    return nullptr;
}

// No format name is given, so the new road first asks the administrator what the file is, and the
// old road leaves the choice to the generic reader. The path is checked once, ahead of both.
ZYNPixelImage *ZYNPixelImage::CreateFromFile(const ZYNString &path, ZYNReadOnlyState state, int page)
{
    ZYNStatCleaner::InitStatClean(nullptr);
    if (Refused(path)) return nullptr;

    if (UseNewImageAPI()) {
        ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
        if (!administrator) {
            ZYNStatCleaner::ReportResult(E_OUTOFMEMORY);
            return nullptr;
        }
        const ZYNUnicodeString file(path);
        ZYNMMImageProp prop;
        ZYNMMImageSize size;
        // A failed query does not end the read; it goes on with hint 0 and no favourite. known is
        // tested before prop._format each time, so the format counts only after a successful
        // query. BMP alone becomes a hint, and PNG alone brings in the favourite.
        const bool known = administrator->GetImageInfo(file, prop, size, page) >= 0;
        const int hint = known && prop._format == MMIF_BMP ? MMIF_BMP : 0;
        return ReadThroughAdministrator(administrator, file, state, page, hint, known && prop._format == MMIF_PNG);
    }

    int status = 0;
    ZYNPixelImage *image = ReadGenericPixelImage(path.ConvertToChar(), state, page, &status);
    // Status -1 outranks the image: one that came with it is released, and the message is
    // InvalidFile. Any other status without an image is a ReadError.
    if (status == -1) {
        if (image) image->Release();
        ZYNPixelImageAccess::SetError(ZYNErrorKey::InvalidFile);
        return nullptr;
    }
    if (!image) ZYNPixelImageAccess::SetError(ZYNErrorKey::ReadError);
    return image;
}

int ZYNPixelImage::IsValidBitmapFile(const ZYNString &path)
{
    ZYNStatCleaner::InitStatClean(nullptr);
    // A path that does not exist passes this test, and the format query below settles it.
    if (path.IsEmpty() || !ZYNEntryPoints::IsFileOrAbsent(path.ConvertToChar())) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::InvalidFile);
        return 0;
    }
    if (UseNewImageAPI()) {
        ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
        if (!administrator) return 0;
        ZYNMMImageProp prop;
        ZYNMMImageSize size;
        const HRESULT result = administrator->GetImageInfo(ZYNUnicodeString(path), prop, size, 0);
        if (result < 0) ZYNStatCleaner::ReportResult(result);
        return prop._format != MMIF_INVALID ? 1 : 0;
    }
    // On the old road a type of -1 is the only answer that makes the file invalid; type 0 is a
    // valid one.
    if (GetBitmapFileType(path.ConvertToChar()) == -1) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::InvalidFile);
        return 0;
    }
    return 1;
}

// Only a result above 0 is a page count. A refused path gives 0, a missing administrator -1, and
// other counts below 1 are passed on as they came, with a message set in each case.
int ZYNPixelImage::GetNumberOfPages(const ZYNString &path)
{
    ZYNStatCleaner::InitStatClean(nullptr);
    if (path.IsEmpty() || !ZYNEntryPoints::IsFileOrAbsent(path.ConvertToChar())) {
        ZYNStatCleaner::ReportResult(ZYNMM_E_INVALIDFILE);
        return 0;
    }
    if (UseNewImageAPI()) {
        ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
        const int count = administrator ? administrator->GetNumberOfPages(ZYNUnicodeString(path)) : -1;
        if (count > 0) return count;
        ZYNStatCleaner::ReportResult(ZYNMM_E_INVALIDFILE);
        return count;
    }
    // The leading :: is needed, because inside this method the plain name finds the member itself
    // and not the exported function.
    const int count = ::GetNumberOfPages(path.ConvertToChar());
    if (count < 1) ZYNPixelImageAccess::SetError(ZYNErrorKey::InvalidFile);
    return count;
}

// Each output may be null when the caller does not want it. Without a record or a matching row
// none of them is written, so callers should set them to null beforehand. The pointers refer to
// the list's own strings, which the caller does not own and must not delete.
void ZYNPixelImage::GetFileFormatProperties(const ZYNString &format, const ZYNString &access, ZYNString **extension,
                                            ZYNString **filter, ZYNString **options, ZYNString **comment)
{
    ZYNPixelFormat *record = FilterRecord();
    if (!record) return;
    std::shared_lock<std::shared_mutex> reading(record->_formatListsLock);
    ZYNFilterList &filters = record->_formatLists;
    const int row = filters.FindRow(format, access, false);
    // Row 0 means no match. The same row number indexes all four columns, so the columns must keep
    // equal lengths and order.
    if (row == 0) return;
    if (extension) *extension = &filters.extensions[row];
    if (filter) *filter = &filters.filters[row];
    if (options) *options = &filters.options[row];
    if (comment) *comment = &filters.comments[row];
}

// Each getter copies its column under a lock of its own. An UpdateAllList between two calls can
// therefore give columns from different builds, which matters to a caller that pairs entries by
// position.
void ZYNPixelImage::GetFileFormatList(ZYNListValZYNString &list) { CopyColumn(&ZYNFilterList::formats, list); }
void ZYNPixelImage::GetFileRWList(ZYNListValZYNString &list) { CopyColumn(&ZYNFilterList::access, list); }
void ZYNPixelImage::GetFileExtensionList(ZYNListValZYNString &list) { CopyColumn(&ZYNFilterList::extensions, list); }
void ZYNPixelImage::GetFileOptionsList(ZYNListValZYNString &list) { CopyColumn(&ZYNFilterList::options, list); }
void ZYNPixelImage::GetFileCommentList(ZYNListValZYNString &list) { CopyColumn(&ZYNFilterList::comments, list); }

void ZYNPixelImage::UpdateAllList()
{
    ZYNPixelFormat *record = FilterRecord();
    if (!record) return;
    // Clearing and building share one exclusive lock, so readers see the old list or the new one,
    // never an empty or half-filled one. The lock is not recursive: nothing called from Build may
    // use the getters above or take the lock again on this thread.
    std::unique_lock<std::shared_mutex> writing(record->_formatListsLock);
    record->_formatLists.Clear();
    ZYNFilterListLoader::Build(record->_formatLists, nullptr);
}
