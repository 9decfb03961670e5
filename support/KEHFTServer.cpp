// HFT servers: named makers of tables, found by name atom. The server list,
// the host's server list and the retired-table list are process-wide.
#include <cstring>

#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEHFT.h"
#include "support/KEList.h"
#include "support/KEMem.h"
#include "support/KEReentrantLock.h"

namespace {

// Guards the lists while servers are added, found and removed. It is released before a getter or
// destroyer is called, since these may take the build lock of the table getter.
KEStaticLock g_serverListLock;
KEList* g_servers = nullptr;      // every live server, searched by name
KEList* g_hostServers = nullptr;  // servers the library made outside an export phase
KEList* g_retired = nullptr;      // destroyed tables, freed at the end
KEList* g_exportList = nullptr;   // set during an extension's export phase

KEList* TablesOf(KEHFTServer* server) { return static_cast<KEList*>(server->tables); }

// An item that is not listed is left alone, so a server can be removed twice.
void RemoveFrom(KEList* list, const void* item) {
    const int32_t index = KEListIndexOf(list, item);
    if (index >= 0) KEListRemoveAt(list, index);
}

void AppendTo(KEList*& list, int32_t capacity, void* item) {
    if (!list) list = KEListNewPlain(capacity);
    KEListInsertAt(list, kKEListAppend, item);
}

// Frees a server record whose tables have been dealt with.
void FreeServerRecord(KEHFTServer* server) {
    if (KEList* tables = TablesOf(server)) {
        for (int32_t i = 0; i < KEListGetCount(tables); ++i) {
            auto table = static_cast<KEHFT>(KEListGetItem(tables, i));
            KEHFTInvalidate(table);
            KEHFTFree(table);
        }
        KEListDestroyPlain(tables);
    }
    KEMemFree(server);
}

}  // namespace

void KEHFTSetExportList(KEList* list) noexcept { g_exportList = list; }

// Makes a zeroed record and lists it in g_servers and then in either the export list or
// g_hostServers. Creation is all or nothing: on a raise the record is unlisted and freed, and the
// error is raised again.
KEHFTServer* KEHFTServerNewEx(const char* name, KEHFTGetterProc getter, KEHFTDestroyerProc destroyer,
                              KEHFTGetterProc getter2, KEHFTDestroyerProc destroyer2, void* clientData) {
    auto* server = static_cast<KEHFTServer*>(KEMemCallocOrRaise(1, sizeof(KEHFTServer)));
    const KEErrorCode code = KECatchRaise([&] {
        server->name = int32_t(KEAtomFromString(name));
        server->getter = getter;
        server->destroyer = destroyer;
        server->getter2 = getter2;
        server->destroyer2 = destroyer2;
        server->clientData = clientData;
        server->tables = KEListNewPlain(1);
        KELockHolder hold(g_serverListLock);
        AppendTo(g_servers, 30, server);
        const KEErrorCode listed = KECatchRaise([&] {
            if (g_exportList)
                KEListInsertAt(g_exportList, kKEListAppend, server);
            else
                AppendTo(g_hostServers, 10, server);
        });
        // Undone while the lock is still held, so no search can find a server that is about to be
        // freed; the raise then goes to the outer catch.
        if (listed) {
            RemoveFrom(g_servers, server);
            KERaiseFatal(listed);
        }
    });
    if (code) {
        KEListDestroyPlain(TablesOf(server));
        KEMemFree(server);
        KERaiseFatal(code);
    }
    return server;
}

KEHFTServer* KEHFTServerNew(const char* name, KEHFTGetterProc getter, KEHFTDestroyerProc destroyer, void* clientData) {
    return KEHFTServerNewEx(name, getter, destroyer, nullptr, nullptr, clientData);
}

// Unlists the server first so that no new lookup finds it, then empties its procedures and runs
// the destroyers. The record itself is not freed: a host server stays in g_hostServers until
// KEHFTTerm, and a second call there finds null procedures and runs nothing.
void KEHFTServerDestroy(KEHFTServer* server) {
    if (!server) return;
    {
        KELockHolder hold(g_serverListLock);
        RemoveFrom(g_servers, server);
    }
    KEHFTDestroyerProc destroyer = server->destroyer;
    KEHFTDestroyerProc destroyer2 = server->destroyer2;
    void* clientData = server->clientData;
    server->getter = server->getter2 = nullptr;
    server->destroyer = server->destroyer2 = nullptr;
    server->clientData = nullptr;
    if (destroyer) destroyer(server, clientData);
    if (destroyer2) destroyer2(server, clientData);
}

// Like KEHFTServerDestroy, but the destroyers are dropped without being called.
void KEHFTServerClear(KEHFTServer* server) {
    if (!server) return;
    {
        KELockHolder hold(g_serverListLock);
        RemoveFrom(g_servers, server);
    }
    server->getter = server->getter2 = nullptr;
    server->destroyer = server->destroyer2 = nullptr;
    server->clientData = nullptr;
}

static KEHFTServer* FindServer(KEAtom name) {
    KELockHolder hold(g_serverListLock);
    for (int32_t i = 0; i < KEListGetCount(g_servers); ++i) {
        auto* server = static_cast<KEHFTServer*>(KEListGetItem(g_servers, i));
        if (uint32_t(server->name) == name) return server;
    }
    return nullptr;
}

// The getter runs after FindServer has released the list lock. A null result means no such server,
// a cleared one, or a getter that refused the version.
KEHFT KEHFTFindByName(KEAtom name, uint32_t version) {
    KEHFTServer* server = FindServer(name);
    if (!server || !server->getter) return nullptr;
    return server->getter(server, version, server->clientData);
}

KEHFT KEHFTFindByNameSecond(KEAtom name, uint32_t version) {
    KEHFTServer* server = FindServer(name);
    if (!server || !server->getter2) return nullptr;
    return server->getter2(server, version, server->clientData);
}

// Searches g_hostServers only, where a destroyed server can still be found with its procedures
// cleared.
KEHFTServer* KEHFTServerFindHost(KEAtom name) {
    KELockHolder hold(g_serverListLock);
    for (int32_t i = 0; i < KEListGetCount(g_hostServers); ++i) {
        auto* server = static_cast<KEHFTServer*>(KEListGetItem(g_hostServers, i));
        if (uint32_t(server->name) == name) return server;
    }
    return nullptr;
}

void KEHFTServerAddHFT(KEHFTServer* server, KEHFT table) {
    if (!server) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KELockHolder hold(g_serverListLock);
    KEListInsertAt(TablesOf(server), kKEListAppend, table);
}

// Moves a table off its server's list and keeps it in g_retired, so its memory stays valid until
// KEHFTTerm for anyone still holding the pointer. A null server skips only the first step.
void KEHFTServerRetireHFT(KEHFTServer* server, KEHFT table) {
    KELockHolder hold(g_serverListLock);
    if (server) RemoveFrom(TablesOf(server), table);
    AppendTo(g_retired, 10, table);
}

void KEHFTServerInvalidateHFTs(KEHFTServer* server) {
    if (!server) return;
    {
        KELockHolder hold(g_serverListLock);
        for (int32_t i = 0; i < KEListGetCount(TablesOf(server)); ++i)
            KEHFTInvalidate(static_cast<KEHFT>(KEListGetItem(TablesOf(server), i)));
    }
    // A server named "$Core" also invalidates the table of the server "Core". Version 0 is asked
    // for because KEHFTGetOrBuild refuses only versions above its own.
    const char* name = KEAtomGetString(KEAtom(server->name));
    if (name && name[0] == '$') KEHFTInvalidate(KEHFTFindByName(KEAtomFromString(name + 1), 0));
}

void KEHFTTerm() {
    // Servers first (the host's, then any still listed), then retired tables.
    for (KEList** list : {&g_hostServers, &g_servers}) {
        // Item 0 is taken each time, as each pass removes the server from both lists; left in
        // g_servers, it would be freed a second time by the next round.
        while (KEListGetCount(*list) > 0) {
            auto* server = static_cast<KEHFTServer*>(KEListGetItem(*list, 0));
            KEHFTServerDestroy(server);
            {
                KELockHolder hold(g_serverListLock);
                RemoveFrom(g_hostServers, server);
                RemoveFrom(g_servers, server);
            }
            FreeServerRecord(server);
        }
        KEListDestroyPlain(*list);
        *list = nullptr;
    }
    // Comes after the servers, so tables retired by their destroyers are freed here too.
    for (int32_t i = 0; i < KEListGetCount(g_retired); ++i) {
        auto table = static_cast<KEHFT>(KEListGetItem(g_retired, i));
        KEHFTInvalidate(table);
        KEHFTFree(table);
    }
    KEListDestroyPlain(g_retired);
    g_retired = nullptr;
    KEHFTChainPoolDestroy();
}
