// The library's own result codes, beside the generic ones of the foundation
// (S_OK, E_FAIL, E_INVALIDARG, E_OUTOFMEMORY in ZYNSysTypes.h).  Every result
// code of the library is named here; code never spells one as a number.
#pragma once

#include "ZYNSysTypes.h"

// File requests (raster administrator, engines, format plug-ins).
constexpr HRESULT ZYNMM_E_FILEOPEN = static_cast<HRESULT>(0x80040002u);        // "FileOpen"
constexpr HRESULT ZYNMM_E_READERROR = static_cast<HRESULT>(0x8004001Eu);       // "ReadError"
constexpr HRESULT ZYNMM_E_FILECREATE = static_cast<HRESULT>(0x80040052u);      // "FileCreate"
constexpr HRESULT ZYNMM_E_FILEWRITE = static_cast<HRESULT>(0x80040070u);       // "FileWrite"
constexpr HRESULT ZYNMM_E_FORMATNOSUPPORT = static_cast<HRESULT>(0x80040201u); // "FormatNoSupport"
constexpr HRESULT ZYNMM_E_INVALIDFILE = static_cast<HRESULT>(0x80040203u);     // "InvalidFile"
constexpr HRESULT ZYNMM_E_COMPNOTSUPPORT = static_cast<HRESULT>(0x80040204u);  // "CompNotSupport"
constexpr HRESULT ZYNMM_E_NOLIB = static_cast<HRESULT>(0x80040485u);           // "NoLib"
// The decoded picture or animation would break the decoding budget
// (ZYNDecodeBudget.h): "OverBudget", naming the limit.
constexpr HRESULT ZYNMM_E_OVERBUDGET_PIXELS = static_cast<HRESULT>(0x80040211u);    // ZYN_MAX_IMAGE_PIXELS
constexpr HRESULT ZYNMM_E_OVERBUDGET_BYTES = static_cast<HRESULT>(0x80040212u);     // ZYN_MAX_IMAGE_BYTES
constexpr HRESULT ZYNMM_E_OVERBUDGET_ANIMATION = static_cast<HRESULT>(0x80040213u); // ZYN_MAX_ANIMATION_BYTES

// EXIF metadata.
constexpr HRESULT ZYNMM_S_EXIF_ENTRIESDROPPED = 1; // an IFD was read, some damaged entries dropped
constexpr HRESULT ZYNMM_E_EXIF_BADTYPE = static_cast<HRESULT>(0x80040205u);   // type not accepted for the tag
constexpr HRESULT ZYNMM_E_EXIF_BADCOUNT = static_cast<HRESULT>(0x80040206u);  // count not accepted for the tag
constexpr HRESULT ZYNMM_E_EXIF_UNKNOWNTAG = static_cast<HRESULT>(0x80040207u); // unknown tag / no entry / buffer too small
constexpr HRESULT ZYNMM_E_EXIF_NODATA = static_cast<HRESULT>(0x80040208u);    // Interpret given no data
