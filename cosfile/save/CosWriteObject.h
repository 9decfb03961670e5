// The object serializer: one Cos object as PDF syntax on an output stream,
// for the file a save target context describes: an indirect object with
// its frame ("n g obj" ... "endobj"), or a value inside another object.
// References are written with the numbers the objects have in the target
// file (bound on first use). The bodies of strings, arrays, dictionaries
// and streams are written by the body writers below, which call back into
// the serializer for each element.
//
// The pending-separator flag belongs to the caller and lives for one
// object: set, the last thing written was a token that needs white space
// before the next one. A saver starts every object with it clear.
#pragma once

#include <cstdint>

#include "cos/ObjMaster.h"
#include "files/KEIOStm.h"
#include "include/CosObj.h"

class CosFileContext;
class CosObjectRec;
class CosSpillView;
class ObjMaster;
class ObjOffsetFunction;
class StreamBody;
class StringBody;
class ArrayBody;
class DictBody;

// Writes obj: with withFrame and an indirect object, framed; otherwise the
// value alone. For an indirect object the context's current object and
// plain-data flag are set for the duration and restored on every way out.
void CosWriteIndirectObject(CosFileContext* context, CosObj obj, const KEIOStmPtr& out, ObjOffsetFunction* report,
                            uint16_t* pending, bool withFrame);
// A value inside an array or dictionary: "null", a reference for an
// indirect object, else the direct value.
void CosWriteValue(CosFileContext* context, CosObj value, const KEIOStmPtr& out, ObjOffsetFunction* report,
                   uint16_t* pending);
// An element of an array: as CosWriteValue, but a reference to an object
// that does not exist names the null object of the save writing it
// (SaverRec::NullObjectNumber) when there is one, and is "null" otherwise.
void CosWriteElement(CosFileContext* context, CosObj value, const KEIOStmPtr& out, ObjOffsetFunction* report,
                     uint16_t* pending);
// The worker under both.
void CosSerializeObject(CosFileContext* context, CosObj obj, const KEIOStmPtr& out, ObjOffsetFunction* report,
                        uint16_t* pending, bool withFrame);
// Writes obj straight from its record when it is a spilled object that
// the cache file can give without reading it back (CosSpillView), as
// CosWriteIndirectObject would; false when it is not, with nothing written.
bool CosWriteSpilledObject(CosFileContext* context, CosObj obj, const KEIOStmPtr& out, ObjOffsetFunction* report,
                           uint16_t* pending, bool withFrame);
// The same from a view of obj's record read already; false when the view
// cannot be written (weak entries), with nothing written.
bool CosWriteSpilledView(const CosSpillView& view, CosFileContext* context, CosObj obj, const KEIOStmPtr& out,
                         ObjOffsetFunction* report, uint16_t* pending, bool withFrame);

// What the serializers share.
// Counts the values being written on this thread, one per scope: direct
// values nested deeper than the readers take raise 0x4001000A rather than
// recurse until the stack runs out.
class CosWriteNestingGuard {
public:
    CosWriteNestingGuard();
    ~CosWriteNestingGuard();
    CosWriteNestingGuard(const CosWriteNestingGuard&) = delete;
    CosWriteNestingGuard& operator=(const CosWriteNestingGuard&) = delete;
};
// The context's object being written and plain-data flag, set for one
// indirect object and restored on every way out; a master given stays
// locked for the scope.
class CosWritingScope {
public:
    CosWritingScope(CosFileContext* context, bool plain, CosObj obj, ObjMaster* master) noexcept;
    ~CosWritingScope();
    CosWritingScope(const CosWritingScope&) = delete;
    CosWritingScope& operator=(const CosWritingScope&) = delete;

private:
    CosFileContext* context_;
    ObjMasterHolder master_;
    bool oldPlain_ = false;
    CosObj oldCurrent_ = CosNullObj();
};
// An indirect object's opening line ("n g obj") and its end ("endobj").
void CosWriteFrameStart(CosFileContext* context, CosObj obj, const KEIOStmPtr& out, uint16_t* pending);
void CosWriteFrameEnd(const KEIOStmPtr& out, uint16_t* pending);
// A space first when *pending is set, then the decimal value; sets
// *pending.
void CosWriteInteger(const KEIOStmPtr& out, int64_t value, uint16_t* pending);
// An object stream's header pair and the space after it: "number offset ".
void CosWriteObjStmPair(const KEIOStmPtr& out, uint32_t number, uint64_t offset);
// A space first when *pending is set, then token; sets *pending.
void CosWriteSeparatedToken(const KEIOStmPtr& out, const char* token, uint16_t* pending);
// A name's characters with '#' escapes (no leading '/').
void CosWriteNameChars(const KEIOStmPtr& out, const char* name);

// The number and generation obj has in the target file, numbering it on
// first use. A handle of another document raises 0x40010015; a number
// outside 1..8388607 or a generation above 65535 raises 0x4000000C (never
// wrapped).
void CosTargetObjNumAndGen(CosFileContext* context, CosObj obj, uint32_t* number, uint32_t* generation);

// Copy-steering procedure of CosObjCopyGraph: every visited object is its
// own copy (answers kCosCopyGraphUse).
int32_t CosCopySelfProc(void* clientData, CosObj child, CosObj parent, CosObj key, int32_t index,
                        struct _t_CosDoc* target, CosObj* out);
// Whether an entry of a linearization-parameter dictionary has its type:
// "H" an array, "Linearized" anything, "E" "L" "N" "O" "P" "T" an integer;
// false for any other key.
KEBool16 CosIsValidLinearizationEntry(CosObj key, CosObj value, void* clientData);

// Body writers.
// Literal form with escapes and a line continuation after 255 columns, or
// hexadecimal; leaves *pending clear.
void CosWriteStringBody(const uint8_t* bytes, int32_t length, bool hex, const KEIOStmPtr& out, uint16_t* pending);
// A string object as the target requires: plain while the context's
// plain-data flag is set or the target is not encrypted. Encrypted targets
// need a key this layer cannot derive yet: they raise 0x40010009 rather
// than write the string in the clear.
void CosWriteStringEncrypted(StringBody* body, CosFileContext* context, CosObjectRec& accessor,
                             const KEIOStmPtr& out, uint16_t* pending);
// The same for a string's bytes and form.
void CosWriteStringForTarget(const uint8_t* bytes, int32_t length, bool hex, CosFileContext* context,
                             const KEIOStmPtr& out, uint16_t* pending);
// The bytes encrypted with key under method (5, 6, 7 AES-CBC, with a
// random initialisation vector in front for 6 and 7; any other method
// RC4); an empty key writes them plain. The key is wiped afterwards, on
// every way out.
void CosWriteStringCrypt(const uint8_t* bytes, int32_t length, bool hex, uint8_t* key, int32_t keyLength,
                         int32_t method, const KEIOStmPtr& out, uint16_t* pending);
void CosWriteArray(ArrayBody* body, CosFileContext* context, CosObjectRec& accessor, const KEIOStmPtr& out,
                   ObjOffsetFunction* report, uint16_t* pending);
void CosWriteDict(DictBody* body, CosFileContext* context, CosObjectRec& accessor, const KEIOStmPtr& out,
                  ObjOffsetFunction* report, uint16_t* pending);
void CosWriteStreamObject(StreamBody* body, CosFileContext* context, CosObjectRec& accessor, const KEIOStmPtr& out,
                          ObjOffsetFunction* report, uint16_t* pending);
// Replaces an indirect integer "Length" by a direct integer of its value;
// dict is the stream's dictionary when the caller knows it already (null:
// it is found here).
void CosStreamMakeLengthDirect(CosObj stream, CosObj dict = CosNullObj());
