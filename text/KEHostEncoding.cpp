// Host encodings: conversions between host-encoded bytes and UTF-16, and the
// mappings between scripts, host encodings and code pages, all of which are
// trivial on this platform.
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <string>

#include "text/KECMapHooks.h"
#include "text/KEText.h"
#include "text/KETextConvert.h"
#include "text/KEUTF16String.h"
#include "text/KEUnicodeCodec.h"

// Converts bytes between host encodings and UTF-16BE and keeps the name of the current host
// encoding. The script, encoding and code page mappings give 0 for any argument. Decoding goes
// through the PDFDocEncoding table whatever the encoding, while the other direction writes UTF-8
// for encoding 0 and PDFDocEncoding for other values. The name functions share one lock, a list of
// owned names and a pointer to the current one; a new name has to pass the installed hook before
// it is kept.
KEHostEncoding KEScriptToHostEncoding(KEScriptCode) noexcept { return 0; }

KEScriptCode KEHostEncodingToScript(KEHostEncoding) noexcept { return 0; }

int32_t KEHostEncodingCodePage(KEHostEncoding) noexcept { return 0; }

int32_t KEHostBytesToUTF16BE(KEHostEncoding, const uint8_t* bytes, int32_t length, uint8_t* output,
                             int32_t capacity, int32_t* status) noexcept {
    if (status) *status = kKEConvertDone;
    if (!bytes || length <= 0) return 0;
    const int32_t count = KEPDFDocToUTF16BE(bytes, length, output, capacity);
    // A negative count means the output was too small. Three letters with capacity 4 come back as
    // -6, so the caller gets kKEConvertShort and 6, the size it needs.
    if (count < 0) {
        if (status) *status = kKEConvertShort;
        return -count;
    }
    return count;
}

namespace {

// UTF-16BE units to UTF-8, unpaired surrogates dropped: the full length,
// writing at most capacity bytes when there is an output.
int32_t UTF16BEToUTF8(const uint8_t* utf16, int32_t length, uint8_t* output, int32_t capacity) noexcept {
    const size_t units = size_t(length) / 2;
    int64_t total = 0;
    int64_t written = 0;
    for (size_t i = 0; i < units;) {
        uint16_t unit = KEReadUTF16BE(utf16 + 2 * i);
        uint32_t cp = unit;
        ++i;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i < units) {
                const uint16_t next = KEReadUTF16BE(utf16 + 2 * i);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    // For D83D DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    cp = 0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (next - 0xDC00);
                    ++i;
                } else {
                    // Only the high surrogate is dropped: i already points at the next unit, which
                    // the loop reads on its own, so D800 0041 still gives "A".
                    continue;
                }
            } else {
                continue;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            continue;
        }
        uint8_t bytes[4];
        const size_t n = ke_unicode::EncodeUTF8(cp, bytes);
        for (size_t k = 0; k < n; ++k, ++total) {
            if (output && total < capacity) output[written++] = bytes[k];
        }
    }
    // With an output the result is the number of bytes stored: "ABC" with capacity 2 gives 2. The
    // full length, 3, comes only from a call with a null output.
    if (output) return int32_t(written);
    return total > INT32_MAX ? INT32_MAX : int32_t(total);
}

}  // namespace

int32_t KEUTF16BEToHostBytes(KEHostEncoding encoding, const uint8_t* utf16, int32_t length, uint8_t* output,
                             int32_t capacity, int32_t* status) noexcept {
    if (status) *status = kKEConvertDone;
    if (capacity < 0) capacity = 0;
    if (encoding == 0) {
        if (!utf16 || length <= 0) return 0;
        return UTF16BEToUTF8(utf16, length, output, capacity);
    }
    if (!utf16 || length <= 0) {
        if (output && capacity > 0) output[0] = 0;
        return 0;
    }
    bool lossy = false;
    const int32_t count = KEUTF16BEToPDFDoc(utf16, length, output, capacity, &lossy);
    // Replacement takes precedence over shortness when both happen.
    if (status) {
        if (lossy) {
            *status = kKEConvertReplaced;
        } else if (count < 0) {
            *status = kKEConvertShort;
        }
    }
    return count < 0 ? -count : count;
}

// The host encoding name. Accepted names are kept as owned copies, each
// once, for the life of the process's initialisation, so that the pointer
// KEGetHostEncodingName returns stays valid whatever other threads set.
namespace {

std::mutex g_hostNameLock;
std::atomic<KECMapBidirectionalProc> g_bidirectional{nullptr};
// A list, because adding a name must not move the earlier strings: g_hostName points into one of
// them.
std::list<std::string>* g_hostNames = nullptr;
const char* g_hostName = nullptr;

}  // namespace

void KECMapSetBidirectionalProc(KECMapBidirectionalProc proc) noexcept { g_bidirectional.store(proc); }

const char* KEGetHostEncodingName() noexcept {
    std::lock_guard<std::mutex> hold(g_hostNameLock);
    return g_hostName;
}

int32_t KESetHostEncodingName(const char* name) {
    if (!name || std::strcmp(name, "ISO8859-1") == 0) {
        std::lock_guard<std::mutex> hold(g_hostNameLock);
        g_hostName = nullptr;
        return 1;
    }
    // Loaded once, so the null test and the call see the same procedure. The hook runs before the
    // lock is taken, so it may itself call the name functions without deadlocking.
    const KECMapBidirectionalProc bidirectional = g_bidirectional.load();
    if (!bidirectional || !bidirectional(name)) return 0;
    std::lock_guard<std::mutex> hold(g_hostNameLock);
    if (!g_hostNames) g_hostNames = new std::list<std::string>;
    for (const std::string& kept : *g_hostNames) {
        if (kept == name) {
            g_hostName = kept.c_str();
            return 1;
        }
    }
    g_hostNames->emplace_back(name);
    g_hostName = g_hostNames->back().c_str();
    return 1;
}

// Pointers handed out earlier by KEGetHostEncodingName dangle after this call.
void KEHostEncodingNamesFree() noexcept {
    std::lock_guard<std::mutex> hold(g_hostNameLock);
    g_hostName = nullptr;
    delete g_hostNames;
    g_hostNames = nullptr;
}
