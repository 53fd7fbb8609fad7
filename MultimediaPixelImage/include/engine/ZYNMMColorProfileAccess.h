// Library-internal door to a colour profile's own bytes: the file writers
// embed a profile as it was read (byte for byte), or as LittleCMS writes it
// when it was made in memory.
// Engine tier (include/engine/): for the library's writers and those of the
// engine libraries of RasterLibraries/; built with the library, not
// installed, not part of the exported API.
#pragma once

#include "ZYNMMColorProfile.h"

#include <new>
#include <vector>

class ZYNMMColorProfileAccess
{
public:
    // The profile as an ICC block; empty when there is none to give.
    static std::vector<unsigned char> Bytes(ZYNMMColorProfile &profile)
    {
        try {
            if (!profile._bytes.empty()) return profile._bytes;
            unsigned int size = 0;
            profile.saveProfileToMem(nullptr, &size);
            if (size == 0) return {};
            std::vector<unsigned char> bytes(size);
            if (FAILED(profile.saveProfileToMem(bytes.data(), &size))) return {};
            return bytes;
        } catch (const std::bad_alloc &) {
            return {};
        }
    }
};
