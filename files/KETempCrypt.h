// The file layer's link to temporary-file encryption: finding the marker of
// an encrypted temporary file at open, making the encryptor of a new one,
// and the block cache that encrypts its blocks.
//
// A file of the default file system opened with KE_FILE_MODE_TEMPORARY
// together with write and create is encrypted. The library opens its own
// temporary files that way too, so that data decrypted from a document never
// reaches the disk in the clear.
#pragma once

#include <cstdint>

#include "include/KEFileSys.h"

class KEFileSysInterface;
class FileCache;
class FileEncryptor;

// The encryptor of an encrypted temporary file of this process, with *size
// replaced by its logical size; null for any other file.
FileEncryptor* KETempCryptDetect(KEFileSysInterface* iface, KEFileSysFile file, uint64_t* size);
// The encryptor for a new temporary file. Raises when no random bytes can be
// had for the session or the file: a file is never encrypted with a key or
// vector that is not random.
FileEncryptor* KETempCryptNewEncryptor();
// The block cache of an encrypted file; it owns the encryptor.
FileCache* KETempCryptNewCache(KEFileSysInterface* iface, KEFileSysFile file, uint64_t size,
                               FileEncryptor* encryptor);
void KETempCryptDestroy(FileEncryptor* encryptor) noexcept;
