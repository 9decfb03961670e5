// The per-thread cache of CMap converters by name, the converters of
// encoding names, and the CMap layer's start-up and shut-down.
#include <strings.h>

#include <cstring>

#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosCMap.h"
#include "cosfile/read/CosCMapState.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KEThreadContext.h"
#include "text/KECMapHooks.h"

namespace {

// usecmap chains deeper than this are refused like cycles.
constexpr size_t kMaxNesting = 32;
// Encoding names this long or longer get no converters.
constexpr size_t kMaxEncodingName = 96;

bool Contains(const KE_vector<KEAtom>& atoms, KEAtom atom) noexcept {
    for (KEAtom a : atoms)
        if (a == atom) return true;
    return false;
}

// The last reference of a cached converter went: out of the cache and
// destroyed (while the cache itself is being freed, the freeing does it).
void Uncache(KECMapConverter* converter) {
    // Asks for the state without creating it, so that a late release on a thread whose state is
    // gone only destroys the converter.
    KECMapThreadState* state = CosCMapState(false);
    if (state && state->teardown) return;
    if (state) {
        // Erased only if the entry is this very converter; another one cached under the same name
        // stays.
        auto found = state->cache.find(converter->name);
        if (found != state->cache.end() && found->second == converter) state->cache.erase(found);
    }
    KECMapConverterDestroy(converter);
}

// The one reference set here belongs to the caller. The cache itself holds none: an entry lives as
// long as somebody holds a reference, and Uncache takes it out when the last one goes.
KECMapConverter* Cache(KECMapThreadState* state, KEAtom atom, KECMapConverter* converter) {
    converter->refCount = 1;
    converter->name = atom;
    converter->heapOwned = 0;
    converter->uncache = Uncache;
    // If the map cannot grow, nobody else knows the converter yet, so it is destroyed here before
    // the raise.
    if (KECatchRaise([&] { state->cache[atom] = converter; }) != 0) {
        KECMapConverterDestroy(converter);
        KERaiseFatal(KE_ERR_NO_MEMORY);
    }
    return converter;
}

// Parses bytes of a CMap, with the name marked as loading meanwhile.
KECMapConverter* ParseBytes(KECMapThreadState* state, KEAtom atom, uint8_t* bytes, int32_t length) {
    // Takes over bytes and frees them on every path after the parse. The catch makes sure that the
    // name also leaves the loading list when the parse raises; otherwise later requests for it
    // would be refused as a cycle. Nested parses push and pop in pairs, so the last entry is this
    // call's own.
    state->loading.push_back(atom);
    KECMapConverter* converter = nullptr;
    KEErrorCode code = KECatchRaise([&] {
        KEIOStmPtr stream;
        KEIOStmNewMemoryReader(stream, bytes, length, nullptr, nullptr);
        converter = KECMapParse(stream);
    });
    state->loading.pop_back();
    KEMemFree(bytes);
    if (code != 0) KERaiseFatal(code);
    return converter;
}

// The form handed to the text layer as a hook: a raise during the lookup becomes false instead of
// passing into the caller.
bool BidirectionalProc(const char* name) {
    bool result = false;
    KECatchRaise([&] { result = KECMapIsBidirectional(name); });
    return result;
}

}  // namespace

KECMapThreadState* CosCMapState(bool create) {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (!globals) return nullptr;
    if (!globals->cmap.state && create) globals->cmap.state = new KECMapThreadState;
    return globals->cmap.state;
}

// The order of the tests matters: cached converters first, then the built-in ones, then names
// known to fail, then cycles, and only then the file. Parsing may come back here for a CMap named
// by usecmap, which is why the loading list belongs to the thread's state and not to one call.
KECMapConverter* KECMapConverterForName(const char* name) {
    KECMapThreadState* state = CosCMapState(true);
    if (!state) KERaiseFatal(KE_ERR_GENERAL);
    if (!name || std::strlen(name) > kKECMapMaxNameLength) KERaiseFatal(kKECMapErrNotFound);
    const KEAtom atom = KEAtomFromString(name);
    auto cached = state->cache.find(atom);
    if (cached != state->cache.end()) return KECMapConverterRetain(cached->second);
    // Only the first nine characters count, in either case, and no file is looked for. Each such
    // name gets a converter of its own in the cache.
    if (strncasecmp(name, "Identity-", 9) == 0) return Cache(state, atom, KECMapIdentityConverterNew());
    if (Contains(state->failed, atom)) KERaiseFatal(kKECMapErrNotFound);
    // A usecmap that comes back to a CMap being parsed would never end.
    if (Contains(state->loading, atom) || state->loading.size() >= kMaxNesting) KERaiseFatal(kKECMapErrSyntax);
    int32_t length = 0;
    uint8_t* bytes = KECMapLoadByNameIf(name, 0, &length);
    KECMapConverter* converter = bytes ? ParseBytes(state, atom, bytes, length) : nullptr;
    if (!converter) {
        // Only a missing file or a parse without a result is remembered. A raise from ParseBytes
        // passes this line by, so a malformed CMap is parsed again at the next request.
        state->failed.push_back(atom);
        KERaiseFatal(kKECMapErrNotFound);
    }
    return Cache(state, atom, converter);
}

KECMapConverter* KECMapConverterForCosObj(CosObj obj) {
    const CosType type = CosObjGetType(obj);
    if (type == kCosName) return KECMapConverterForName(KEAtomGetString(CosNameValue(obj)));
    if (type != kCosStream) return nullptr;
    KEIOStmPtr stream;
    CosStreamOpenStm(stream, obj, kCosStreamDecoded);
    // Not cached: each call for the same stream object parses its data anew.
    KECMapConverter* converter = KECMapParse(stream);
    if (converter) {
        converter->refCount = 1;
        converter->heapOwned = 1;
    }
    return converter;
}

KECMapConverter* KECMapConverterForEncodingName(const char* name, int32_t direction) {
    if (!name || direction < 0 || direction > 1) return nullptr;
    KECMapThreadState* state = CosCMapState(true);
    if (!state) return nullptr;
    // A kept pair answers even when it holds nulls, so an encoding without converters is searched
    // for once.
    for (const auto& pair : state->pairs)
        if (pair.name == name) return pair.converters[direction];
    KECMapThreadState::Pair pair{KE_basic_string<char>(name), {nullptr, nullptr}};
    const size_t length = std::strlen(name);
    // The longest name let through has 95 characters; with the four of "UCS-" or "-UCS" that makes
    // 99, just kKECMapMaxNameLength. Longer names keep a pair of nulls.
    if (length < kMaxEncodingName) {
        KE_basic_string<char> fromUnicode = "UCS-";
        fromUnicode += name;
        KE_basic_string<char> toUnicode = name;
        toUnicode += "-UCS";
        const KEErrorCode code = KECatchRaise([&] {
            pair.converters[0] = KECMapConverterForName(fromUnicode.c_str());
            pair.converters[1] = KECMapConverterForName(toUnicode.c_str());
        });
        // Both directions or neither: if the second lookup raises, the reference from the first is
        // given back.
        if (code != 0) {
            KECMapConverterRelease(pair.converters[0]);
            pair.converters[0] = nullptr;
            pair.converters[1] = nullptr;
        }
    }
    // From here on the list owns the two references; callers get plain pointers and must not
    // release them.
    const KEErrorCode code = KECatchRaise([&] { state->pairs.push_front(pair); });
    if (code != 0) {
        KECMapConverterRelease(pair.converters[0]);
        KECMapConverterRelease(pair.converters[1]);
        KERaiseFatal(code);
    }
    return state->pairs.front().converters[direction];
}

bool KECMapIsBidirectional(const char* name) {
    return KECMapConverterForEncodingName(name, 0) && KECMapConverterForEncodingName(name, 1);
}

void KECMapConverterCacheFree(bool keepConverters) noexcept {
    KECMapThreadState* state = CosCMapState(false);
    if (!state) return;
    if (!keepConverters) {
        // The pairs' converters go with the cache.
        state->pairs.clear();
        // Destroys the converters whatever their reference counts, so pointers still held to them
        // are dead afterwards. With the flag set, Uncache returns at once and cannot erase entries
        // from the map while the loop walks it.
        state->teardown = true;
        for (auto& entry : state->cache) KECMapConverterDestroy(entry.second);
        state->cache.clear();
        state->teardown = false;
    }
    // Done even when the converters are kept, so that names that failed are looked for again.
    state->failed.clear();
    state->failed.shrink_to_fit();
}

void CosCMapLayerInit() noexcept { KECMapSetBidirectionalProc(BidirectionalProc); }

void CosCMapLayerTerm() noexcept {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (!globals || !globals->cmap.state) return;
    // Both calls find the state through the thread globals, so it must be deleted after them.
    // Clearing the pointer lets CosCMapState make a new state later.
    KECMapConverterCacheFree(false);
    KECMapCacheFree();
    delete globals->cmap.state;
    globals->cmap.state = nullptr;
}
