// The error keys of the library and the result codes that map onto them,
// kept in one list each so that the keys raised, the codes translated and
// the messages of the catalogue "ZYNPixelImageErrorCatalog" cannot drift
// apart (the tests check that the catalogue has a text for every key here).
// Never installed.
#pragma once

#include "ZYNMMResultCodes.h"
#include "ZYNSysTypes.h"

#include <cstddef>

// X(identifier, key text): every key that the library passes to the
// last-error holder.
#define ZYN_ERROR_KEYS(X)                       \
    X(ReadOnly, "ReadOnly")                     \
    X(Format, "Format")                         \
    X(InternalErrorNULL, "InternalErrorNULL")   \
    X(InternalErrorFormat, "InternalErrorFormat") \
    X(MemoryAllocFail, "MemoryAllocFail")       \
    X(Memory, "Memory")                         \
    X(AllocationError, "Allocation Error")      \
    X(SizeError, "Size Error")                  \
    X(ImageSizeNull, "ImageSizeNull")           \
    X(BadRotated, "BadRotated")                 \
    X(BgColorSmall, "BgColorSmall")             \
    X(BgColorS4, "BgColorS4")                   \
    X(InvalidBitmap, "Invalid bitmap")          \
    X(InvalidBilevel, "Invalid bilevel")        \
    X(InvalidFile, "InvalidFile")               \
    X(ReadError, "ReadError")                   \
    X(FileOpen, "FileOpen")                     \
    X(CompNotSupport, "CompNotSupport")         \
    X(FormatNoSupport, "FormatNoSupport")       \
    X(FileCreate, "FileCreate")                 \
    X(FileWrite, "FileWrite")                   \
    X(NoLib, "NoLib")                           \
    X(FileClose, "FileClose")                   \
    X(InternalErrorFlag, "InternalErrorFlag")   \
    X(OverBudget, "OverBudget")

// The keys by name: ZYNErrorKey::ReadOnly is "ReadOnly".
namespace ZYNErrorKey
{
#define ZYN_ERROR_KEY_CONSTANT(id, text) constexpr const char *id = text;
ZYN_ERROR_KEYS(ZYN_ERROR_KEY_CONSTANT)
#undef ZYN_ERROR_KEY_CONSTANT
} // namespace ZYNErrorKey

// Every key, in the order of the list.
constexpr const char *kZYNErrorKeys[] = {
#define ZYN_ERROR_KEY_ENTRY(id, text) text,
    ZYN_ERROR_KEYS(ZYN_ERROR_KEY_ENTRY)
#undef ZYN_ERROR_KEY_ENTRY
};
constexpr size_t kZYNErrorKeyCount = sizeof(kZYNErrorKeys) / sizeof(kZYNErrorKeys[0]);

// X(result code, key identifier): the failure codes of file requests that
// the holder turns into a key.  Any other code leaves the last error alone.
#define ZYN_RESULT_KEYS(X)                     \
    X(ZYNMM_E_FILEOPEN, FileOpen)              \
    X(ZYNMM_E_READERROR, ReadError)            \
    X(ZYNMM_E_FILECREATE, FileCreate)          \
    X(ZYNMM_E_FILEWRITE, FileWrite)            \
    X(ZYNMM_E_FORMATNOSUPPORT, FormatNoSupport) \
    X(ZYNMM_E_INVALIDFILE, InvalidFile)        \
    X(ZYNMM_E_COMPNOTSUPPORT, CompNotSupport)  \
    X(ZYNMM_E_NOLIB, NoLib)                    \
    X(E_OUTOFMEMORY, MemoryAllocFail)          \
    X(ZYNMM_E_OVERBUDGET_PIXELS, OverBudget)   \
    X(ZYNMM_E_OVERBUDGET_BYTES, OverBudget)    \
    X(ZYNMM_E_OVERBUDGET_ANIMATION, OverBudget)

struct ZYNResultKey
{
    HRESULT code;
    const char *key;
};

constexpr ZYNResultKey kZYNResultKeys[] = {
#define ZYN_RESULT_KEY_ENTRY(code, id) {code, ZYNErrorKey::id},
    ZYN_RESULT_KEYS(ZYN_RESULT_KEY_ENTRY)
#undef ZYN_RESULT_KEY_ENTRY
};

// The key of a result code, or null when the code has none.
inline const char *ZYNErrorKeyOfResult(HRESULT code)
{
    for (const ZYNResultKey &entry : kZYNResultKeys)
        if (entry.code == code) return entry.key;
    return nullptr;
}
