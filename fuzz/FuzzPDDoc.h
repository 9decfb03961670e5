// What the document fuzz targets share: the input as a file of the RAM file
// system, opened as a document (repair allowed when its length is odd).
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/KEFileAPI.h"
#include "files/KEPathClasses.h"
#include "files/KERamFileSysLink.h"
#include "pd/PDDoc.h"
#include "pd/PDDocOpen.h"
#include "support/KEExceptions.h"

// Runs use(doc) on the input's document, when it opens (through authProc
// when one is given), and closes it. The file lives as long as the call.
template <class Use>
inline void FuzzWithPDDoc(const uint8_t* data, size_t size, Use use, PDAuthProcEx authProc = nullptr,
                          void* authData = nullptr) {
    KECatchRaise([&] {
        tams::ke::PathName path = tams::ke::TempPathName(KERamFileSysGet(), tams::ke::PathName());
        tams::ke::File file = tams::ke::File::FromPathName(
            path, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE), true, true);
        KEFileWrite(file.GetKEFile(), data, int32_t(size));
        PDDoc doc = nullptr;
        if (KECatchRaise([&] { doc = PDDocOpenFromFile(file.GetKEFile(), authProc, authData, size & 1); }) != 0) return;
        use(doc);
        PDDocClose(doc);
    });
}
