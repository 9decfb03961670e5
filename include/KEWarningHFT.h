/* The "KEExternalWarningHandler" table: clients register procedures that
   receive the library's warnings on their own thread. */
#ifndef SORVIK_KEWARNINGHFT_H
#define SORVIK_KEWARNINGHFT_H

#include "KETypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Warning categories. */
#define KE_WARNING_HEADER 0x1u      /* header problems found when a file is opened */
#define KE_WARNING_XREF 0x2u        /* cross-reference and save problems */
#define KE_WARNING_CREATION_DATE 0x8u /* a repaired creation date */
#define KE_WARNING_PERMS 0x10u        /* permission handlers named by a document */

/* Codes of header warnings (KE_WARNING_HEADER). */
#define KE_WARNING_HEADER_BAD_MAJOR 5u  /* no readable major version: read as 1.9 */
#define KE_WARNING_HEADER_BAD_MINOR 6u  /* no readable minor version: read as 1.9 */
#define KE_WARNING_HEADER_MISSING 7u    /* no header at all: the file was rebuilt by scanning */

/* Codes of cross-reference warnings (KE_WARNING_XREF). */
#define KE_WARNING_XREF_NEGATIVE_OFFSET 1u  /* an entry line with a negative offset: free */
#define KE_WARNING_XREF_FIRST_NOT_ZERO 2u   /* an oldest table numbered from 1 read from 0 */
#define KE_WARNING_XREF_NO_SUBSECTION 3u    /* a table without entries */
#define KE_WARNING_XREF_OBJECT_ZERO 8u      /* an entry for object 0 in use: free */
#define KE_WARNING_XREF_SECTION_MOVED 9u    /* a section found near the offset that names it */
#define KE_WARNING_XREF_STREAM_LENGTH 10u   /* stream data not ending at its /Length: measured */
#define KE_WARNING_XREF_OBJECT_MOVED 11u    /* an object not at its entry's offset: found by scanning */
#define KE_WARNING_XREF_STRING_NOT_DECRYPTED 12u /* a string of an encrypted file that does not decrypt: kept as stored */
#define KE_WARNING_XREF_OBJECT_UNREADABLE 13u /* an object whose bytes in the file are damaged: a full save writes it
                                                 as null (info: a record {uint32_t kind; void* data} whose data
                                                 points at the error code reading it raised) */
/* A save whose file is complete and in its place, and so succeeded, met a
   failure in a step after that (moving the document onto the file,
   freeing what it no longer reaches, closing a file); object is the Cos
   document, info points to the KEErrorCode of the failure. */
#define KE_WARNING_SAVE_AFTERMATH 20u

/* Codes of permission-handler warnings (KE_WARNING_PERMS); info is the
   entry's name as a C string. */
#define KE_WARNING_PERMS_NO_HANDLER 1u /* a /Perms entry naming no registered handler: left alone */

typedef void (*KEExternalWarningProc)(uint32_t categoryFlags, uint32_t code, void* object, uint32_t objectNumber,
                                      uint16_t generation, void* info, void* clientData);

enum {
    KEExternalWarningHandlerSel_Add = 1,
    KEExternalWarningHandlerSel_Remove = 2,
    KEExternalWarningHandlerSel_SetMask = 3,
    KEExternalWarningHandlerSel_GetMask = 4,
    KEExternalWarningHandlerSel_Count = 4
};

typedef void (*KEExternalWarningHandlerAddProc)(KEExternalWarningProc proc, uint32_t mask, void* clientData);
typedef void (*KEExternalWarningHandlerRemoveProc)(KEExternalWarningProc proc, void* clientData);
typedef void (*KEExternalWarningHandlerSetMaskProc)(KEExternalWarningProc proc, uint32_t mask, void* clientData);
typedef uint32_t (*KEExternalWarningHandlerGetMaskProc)(KEExternalWarningProc proc, void* clientData);

#ifdef __cplusplus
}
#endif

#endif
