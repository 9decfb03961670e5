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
