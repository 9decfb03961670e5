/*
 * Keeps two process-wide registries, loaders keyed by atom and the extensions made from them, and
 * routes the wrapping, releasing and naming of procedures through the loaders' callbacks. An
 * extension looks its loader up once, at creation, so the loader must be registered first.
 * Start-up registers the host loader, creates the host extension and then the Core server.
 * Shutdown ends the Core server and, once the init count is zero, frees both registries before the
 * table machinery. An extension owns its servers and their tables, which are freed with it.
 */
#include "support/KEExtensions.h"

#include <cstring>

#include "support/KECoreHFT.h"
#include "support/KEExceptions.h"
#include "support/KEHFT.h"
#include "support/KELifecycle.h"
#include "support/KEList.h"
#include "support/KEMem.h"

namespace {

struct LoaderEntry {
    KEAtom kind;
    KEExtensionLoader* loader;
};

// Process-wide, changed only under the library lock during the first
// initialisation and the last termination.
KEList* g_loaders = nullptr;
KEList* g_extensions = nullptr;
KEExtension* g_host = nullptr;
KEExtensionLoader* g_releaseLoader = nullptr;

// Wrap is null here, so KEExtensionWrapProc hands host procedures back unchanged.
KEExtensionLoader g_hostLoader = {sizeof(KEExtensionLoader), nullptr, nullptr, KEHostExtensionGetName,
                                  nullptr, nullptr, nullptr};

}  // namespace

// A null buffer asks for the length, 4 without the terminator. Otherwise the name is cut to fit
// and the number of characters copied is returned: size 3 stores "Ho" and a terminator and returns
// 2.
int32_t KEHostExtensionGetName(KEExtensionLoader*, void*, char* buffer, int32_t size) {
    static const char kName[] = "Host";
    const int32_t length = int32_t(sizeof(kName) - 1);
    if (!buffer) return length;
    // No room even for the terminator: nothing is written.
    if (size <= 0) return length;
    const int32_t copied = size - 1 < length ? size - 1 : length;
    memcpy(buffer, kName, size_t(copied));
    buffer[copied] = '\0';
    return copied;
}

// Stores the pointer, not a copy, so the loader must outlive its registration. A second loader for
// the same kind raises before anything is allocated.
void KEExtensionLoaderRegister(KEAtom kind, KEExtensionLoader* loader) {
    if (KEExtensionLoaderFind(kind)) KERaiseFatal(KE_ERR_DUPLICATE_LOADER);
    if (!g_loaders) g_loaders = KEListNewPlain(5);
    // The holder owns the entry until the list has it, so a raise during the insertion does not
    // leak it.
    KEMemPtr<LoaderEntry> entry(static_cast<LoaderEntry*>(KEMemAllocOrRaise(sizeof(LoaderEntry))));
    *entry = {kind, loader};
    KEListInsertAt(g_loaders, kKEListAppend, entry.get());
    entry.release();
}

KEExtensionLoader* KEExtensionLoaderFind(KEAtom kind) noexcept {
    for (int32_t i = 0; i < KEListGetCount(g_loaders); ++i) {
        auto* entry = static_cast<LoaderEntry*>(KEListGetItem(g_loaders, i));
        if (entry->kind == kind) return entry->loader;
    }
    return nullptr;
}

// The loader stays null when the kind is not registered; the functions that call through it check
// for that.
KEExtension* KEExtensionNew(KEAtom kind, void* clientData) {
    auto* extension = static_cast<KEExtension*>(KEMemCallocOrRaise(1, sizeof(KEExtension)));
    extension->loader = KEExtensionLoaderFind(kind);
    extension->clientData = clientData;
    extension->id = -1;
    // The extension is a raw allocation that unwinding would not free, so a raise while listing it
    // is caught, the memory released and the same code raised again.
    const KEErrorCode code = KECatchRaise([&] {
        if (!g_extensions) g_extensions = KEListNewPlain(10);
        KEListInsertAt(g_extensions, kKEListAppend, extension);
    });
    if (code) {
        KEMemFree(extension);
        KERaiseFatal(code);
    }
    return extension;
}

// Does not take the extension off g_extensions; the caller has to do that first, as
// KEExtensionsTerm does.
void KEExtensionFree(KEExtension* extension) {
    if (!extension) return;
    if (KEList* servers = extension->servers) {
        for (int32_t i = 0; i < KEListGetCount(servers); ++i) {
            auto* server = static_cast<KEHFTServer*>(KEListGetItem(servers, i));
            auto* tables = static_cast<KEList*>(server->tables);
            for (int32_t t = 0; t < KEListGetCount(tables); ++t) {
                auto table = static_cast<KEHFT>(KEListGetItem(tables, t));
                // Invalidating returns the replacement chains to their pool, which KEHFTFree does
                // not do, so it has to come first.
                KEHFTInvalidate(table);
                KEHFTFree(table);
            }
            KEListDestroyPlain(tables);
            KEMemFree(server);
        }
        KEListDestroyPlain(servers);
    }
    if (extension == g_host) g_host = nullptr;
    KEMemFree(extension);
}

void KEHostExtensionInit() {
    // A nonzero init count means the host is already registered; registering it again would raise
    // KE_ERR_DUPLICATE_LOADER.
    if (!VornInitCountIsZero()) {
        KECoreHFTServerCreate();
        return;
    }
    KEExtensionLoaderRegister(kKEAtomHost, &g_hostLoader);
    g_host = KEExtensionNew(kKEAtomHost, nullptr);
    KECoreHFTServerCreate();
}

KEExtension* KEExtensionGetHost() noexcept { return g_host; }

KEHFTProc KEExtensionWrapProc(KEExtension* extension, KEHFTProc proc) {
    if (!extension || !extension->loader || !extension->loader->wrap) return proc;
    return extension->loader->wrap(extension->loader, extension->clientData, proc, extension);
}

void KEExtensionReleaseProc(KEHFTProc proc) {
    // Looked up again on each call until a loader of this kind is registered, then cached until
    // KEExtensionsTerm.
    if (!g_releaseLoader) g_releaseLoader = KEExtensionLoaderFind(kKEAtomPlugInFile);
    if (g_releaseLoader && g_releaseLoader->release) g_releaseLoader->release(g_releaseLoader, nullptr, proc);
}

// Returns the extension for which the procedure returned 0, or null when the walk reached the end.
// The host is passed over.
KEExtension* KEExtensionEnum(KEExtensionEnumProc proc, void* clientData, KEBool16 skipUnloaded) {
    // Walk a copy, so that the procedure may change the list.
    const int32_t count = KEListGetCount(g_extensions);
    if (count == 0 || !proc) return nullptr;
    KEMemPtr<KEExtension*> copy(static_cast<KEExtension**>(KEMemAllocOrRaise(sizeof(KEExtension*) * size_t(count))));
    for (int32_t i = 0; i < count; ++i) copy.get()[i] = static_cast<KEExtension*>(KEListGetItem(g_extensions, i));
    for (int32_t i = 0; i < count; ++i) {
        KEExtension* extension = copy.get()[i];
        if (extension == g_host || (skipUnloaded && extension->unloaded)) continue;
        if (proc(extension, clientData) == 0) return extension;
    }
    return nullptr;
}

int32_t KEExtensionGetName(KEExtension* extension, char* buffer, int32_t size) {
    if (!extension) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEExtensionLoader* loader = extension->loader;
    if (!loader || !loader->name) {
        if (buffer && size > 0) buffer[0] = '\0';
        return 0;
    }
    return loader->name(loader, extension->clientData, buffer, size);
}

// An id of 0 is reported as -1, the value a new extension starts with and the answer for null.
int32_t KEExtensionGetId(KEExtension* extension) noexcept {
    if (!extension || extension->id == 0) return -1;
    return extension->id;
}

void KEExtensionsTerm() {
    KECoreHFTServerTerm();
    // The rest belongs to the last termination, so the init count must have been lowered before
    // the call.
    if (!VornInitCountIsZero()) return;
    for (int32_t i = 0; i < KEListGetCount(g_loaders); ++i) KEMemFree(KEListGetItem(g_loaders, i));
    KEListDestroyPlain(g_loaders);
    g_loaders = nullptr;
    // The cached loader goes with the registry, or KEExtensionReleaseProc would keep using it
    // after a new start.
    g_releaseLoader = nullptr;
    while (KEListGetCount(g_extensions) > 0) {
        auto* extension = static_cast<KEExtension*>(KEListGetItem(g_extensions, 0));
        // Unlisted before it is freed, so the list does not hold a dangling pointer.
        KEListRemoveAt(g_extensions, 0);
        KEExtensionFree(extension);
    }
    KEListDestroyPlain(g_extensions);
    g_extensions = nullptr;
    // Comes after the extensions, because freeing their tables still returns chain nodes to the
    // pool.
    KEHFTTerm();
}
