// Decrypting and encrypting stream objects over stream data, and the
// decryption of a stream's own data as it is opened.
#pragma once

#include <cstdint>

#include "cos/CosCrypt.h"
#include "cos/CosCryptParams.h"
#include "files/KEIOStm.h"

// A decrypting stream object over source (methods 5 to 7 AES, others
// RC4): declaredLength bytes of source are read (all of it when it is
// negative), and the AES padding is checked at their end; a bad padding
// leaves the stream at its end and in error. The stream takes its own
// reference on source.
KEIOStmPtr& CosOpenDecryptStream(KEIOStmPtr& out, const KEIOStmPtr& source, int64_t declaredLength,
                                 const CosCryptKey& key, int32_t method);
// An encrypting stream object writing into target; its last AES block is
// written when it is finished or closed.
KEIOStmPtr& CosOpenEncryptStream(KEIOStmPtr& out, const KEIOStmPtr& target, const CosCryptKey& key, int32_t method);

class StreamBody;
class CosObjectRec;

// The decryption of a stream's own data read from the document's file:
// stream is replaced by the decrypted data when the document's file is
// encrypted and the data is neither plain (the context's plain-data flag,
// set for cross-reference streams and the encryption dictionary) nor
// stored in the clear (metadata of a file that says so). The file
// context's current object must be the stream. A stream whose filters
// name a Crypt stage is left to that stage. length is the /Length value.
void CosStreamDecryptOwnData(_t_CosDoc* doc, CosObj dict, int64_t length, KEIOStmPtr& stream);
