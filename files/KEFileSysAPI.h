// The file-system API: entries that work on file systems and paths rather
// than on open files.
#pragma once

#include <cstdint>

#include "include/KEFileSys.h"

// Paths.
char* KEFileSysDIPathFromPath(KEFileSys fs, KEPathName path, KEPathName base);
KEPathName KEFileSysPathFromDIPath(KEFileSys fs, const char* text, KEPathName base);
KEErrorCode KEFileSysDIPathTextFromPath(KEFileSys fs, KEPathName path, KEPathName base, KEText text);
KEPathName KEFileSysPathFromDIPathText(KEFileSys fs, KEText text, KEPathName base);
KEPathName KEFileSysCopyPathName(KEFileSys fs, KEPathName path);
// The path is passed by value, so the caller's variable still holds the released path afterwards.
void KEFileSysReleasePathName(KEFileSys fs, KEPathName path);
void KEFileSysReleasePathThroughInterface(KEFileSys fs, KEPathName path);
KEPathName KEFileSysCreatePathName(KEFileSys fs, KEAtom type, const void* data, KEPathName path);
KEPathName KEFileSysGetParentPath(KEFileSys fs, KEPathName path);
KEErrorCode KEFileSysGetFileName(KEFileSys fs, KEPathName path, char* buffer, int32_t size);
KEErrorCode KEFileSysGetNameAsText(KEFileSys fs, KEPathName path, KEText text);
KEErrorCode KEFileSysGetNameAsTextEx(KEFileSys fs, KEPathName path, KEText text);
char* KEFileSysGetDisplayString(KEFileSys fs, KEPathName path);
KEErrorCode KEFileSysGetDisplayText(KEFileSys fs, KEPathName path, KEText text);
char* KEFileSysURLFromPath(KEFileSys fs, KEPathName path);
KEErrorCode KEFileSysGetPlatformPath(KEFileSys fs, KEPathName path, KEAtom type, KEPlatformPath* record);
// Takes the record that KEFileSysGetPlatformPath filled in, by value; the caller's copy is not
// cleared.
void KEFileSysReleasePlatformPath(KEFileSys fs, KEPlatformPath record);
bool KEFileSysIsSamePath(KEFileSys fs, KEPathName path, KEPathName other);

// Files and folders.
KEErrorCode KEFileSysRemoveFile(KEFileSys fs, KEPathName path);
KEErrorCode KEFileSysGetItemProps(KEFileSys fs, KEPathName path, KEFileSysItemProps* props);
// The returned iterator is what KEFileSysNextFolderItem and KEFileSysEndFolderIteration take, so
// it has to be kept for the whole walk, together with the file system it came from.
KEFolderIterator KEFileSysFirstFolderItem(KEFileSys fs, KEPathName folder, KEFileSysItemProps* props,
                                          KEPathName* item);
KEBool16 KEFileSysNextFolderItem(KEFileSys fs, KEFolderIterator iterator, KEFileSysItemProps* props,
                                 KEPathName* item);
void KEFileSysEndFolderIteration(KEFileSys fs, KEFolderIterator iterator);
KEErrorCode KEFileSysCreateFolder(KEFileSys fs, KEPathName path, KEBool16 recursive);
KEErrorCode KEFileSysRemoveFolder(KEFileSys fs, KEPathName path);
KEPathName KEFileSysCopyToFileSys(KEFileSys source, KEPathName path, KEFileSys target);
// The 32-bit result cannot express more than 4294967295; an amount such as 5000000000 needs
// KEFileSysGetFreeSpace64.
uint32_t KEFileSysGetFreeSpace(KEFileSys fs, KEPathName path);
uint64_t KEFileSysGetFreeSpace64(KEFileSys fs, KEPathName path);
int32_t KEFileSysNotifySaved(KEFileSys fs, KEPathName path);
// For a record without procMaxPos, the maxPos default in KEFileSysInterface is 2147483647, which
// is lower than the 4294967295 that the 32-bit position procedures can carry.
uint64_t KEFileSysGetMaxFilePos(KEFileSys fs);

// Temporary names.
KEPathName KEFileSysGetTempPathName(KEFileSys fs, KEPathName folder);

// Slots the library passes through unchanged.
void KEFileSysCallSlot336(KEFileSys fs, intptr_t word, uint32_t a, uint32_t b);
// Slot 336 takes a and b by value; here they are pointers, so the procedure can pass values back
// through them.
void KEFileSysCallSlot344(KEFileSys fs, intptr_t word, int32_t* a, int32_t* b);
intptr_t KEFileSysCallSlot528(KEFileSys fs, intptr_t word);
