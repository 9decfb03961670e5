// The per-thread file registry: the thread's default and temporary file
// systems, the file systems registered by name, the interface of every file
// system in use, the open-file descriptors and the temporary folder.
#pragma once

#include <pthread.h>
#include <cstdint>

#include "include/KEFileSys.h"
#include "support/KEContainers.h"
#include "support/KEReentrantLock.h"
#include "support/KEThreadContext.h"

class KEFileSysInterface;
class FileCache;
struct FileNumDesc;

using KEFileSysLoaderProc = void (*)(void* clientData);

struct KEFileStatics {
    struct DLFileSys {
        KEAtom name;
        KEFileSysLoaderProc proc;
        void* clientData;
    };

    KE_list<FileNumDesc*> descriptors;
    KE_map<_t_KEFileSysRec*, KEFileSysInterface*> interfaces;
    KEFileSysInterface* defaultInterface = nullptr;
    KE_map<KEAtom, _t_KEFileSysRec*> registered;
    KE_map<KEAtom, DLFileSys> loaders;
    KE_list<FileNumDesc*>::iterator cursor;
    KE_list<FileNumDesc*>::reverse_iterator reverseCursor;
    int32_t counter = 0;
    KEAtom defaultName = 0;
    _t_KEFileSysRec* defaultFileSys = nullptr;
    _t_KEFileSysRec* secondaryDefault = nullptr;
    _t_KEFileSysRec* tempFileSys = nullptr;
    KE_list<FileCache*> caches;
    KEIdleProc idleProc = nullptr;
    KEPathName tempFolder = nullptr;
    pthread_t owner;
    KEReentrantLock lock;
};

// The calling thread's registry, made on first use (raises KE_ERR_GENERAL
// when the thread is not initialised); KEFileStaticsFind does not make it.
KEFileStatics* KEFileStaticsGet();
KEFileStatics* KEFileStaticsFind() noexcept;

// Start-up and shut-down.
void KEUnixFileSysInstall();
void KEFileSysSetDefault(_t_KEFileSysRec* record);
void KEFileSysSetSecondaryDefault(_t_KEFileSysRec* record);
void KEFileStaticsInit();
void KEFileStaticsTerm();

// Null stands for the default file system.
KEFileSys KEFileSysResolve(KEFileSys fs) noexcept;
// The interface of fs (made on first use), or null when the thread has no
// default file system.
KEFileSysInterface* KEFileSysGetInterface(KEFileSys fs);
// Whether a descriptor of the calling thread uses the interface.
bool KEFileStaticsInterfaceInUse(const KEFileSysInterface* iface) noexcept;

// Caches that want idle calls.
void KEFileStaticsAddIdleCache(FileCache* cache);
void KEFileStaticsRemoveIdleCache(FileCache* cache) noexcept;

// Entries of the registry.
KEFileSys KEFileSysGetDefault();
KEFileSys KEFileSysGetSecondaryDefault();
KEBool16 KEFileSysIsDefault(KEFileSys fs);
KEFileSys KEFileSysGetTempFileSys();
void KEFileSysSetTempFileSys(KEFileSys fs);
KEFileSys KEFileSysForPathType(KEAtom type, const void* data);
KEBool16 KEFileSysRegister(intptr_t ignored, KEFileSys fs);
KEBool16 KEFileSysUnregister(intptr_t ignored, KEFileSys fs);
KEFileSys KEFileSysFromName(KEAtom name);
KEAtom KEFileSysGetName(KEFileSys fs);
bool KEFileSysIsRegistered(KEFileSys fs);
KEFileSys KEFileSysGetURLFileSys() noexcept;
int32_t KEFileSysRegisterLoader(KEAtom name, KEFileSysLoaderProc proc, void* clientData);
bool KEFileSysUnregisterLoader(KEAtom name);
bool KEFileStaticsIsOwnerThread() noexcept;
int32_t KEFileSysStubZero();

// The folder for temporary files when a caller names none.
bool KEFileSysSetTempFolder(KEFileSys fs, KEPathName folder);
KEPathName KEFileSysGetTempFolder(KEFileSys fs);
