/* File systems and open files as a client sees them: the file-system record
   of procedures, the open modes, the item-properties record and the handles
   of the file API. */
#ifndef SORVIK_KEFILESYS_H
#define SORVIK_KEFILESYS_H

#include "KEText.h"
#include "KETime.h"
#include "KETypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A file system: a pointer to its record of procedures. Null stands for the
   calling thread's default file system in every entry. */
typedef struct _t_KEFileSysRec _t_KEFileSysRec;
typedef _t_KEFileSysRec* KEFileSys;

/* A path of one file system; only meaningful together with its KEFileSys.
   The file system makes, copies and releases it. */
typedef struct _t_KEPathName* KEPathName;

/* A file system's own value for an open file, returned by its open
   procedure and handed back to every per-file procedure. */
typedef void* KEFileSysFile;

/* An open file of the file API. */
typedef struct KEFileHandle* KEFile;

/* A folder listing in progress and a platform form of a path; both belong to
   the file system that made them. */
typedef struct _t_KEFolderIterator* KEFolderIterator;
typedef struct _t_KEPlatformPath* KEPlatformPath;

/* Open modes (16 bits). */
typedef uint16_t KEFileMode;
#define KE_FILE_MODE_READ ((KEFileMode)0x01)
#define KE_FILE_MODE_WRITE ((KEFileMode)0x02)
#define KE_FILE_MODE_CREATE ((KEFileMode)0x04) /* create, or truncate to empty */
#define KE_FILE_MODE_COPY_SOURCE ((KEFileMode)0x08) /* with read, by the copy between file systems */
#define KE_FILE_MODE_TEMPORARY ((KEFileMode)0x80)

/* A byte range {offset, length}. */
typedef struct BlockPair32 {
    int32_t offset;
    int32_t length;
} BlockPair32;

/* Item properties (80 bytes). `size` is the number of bytes the caller
   provides, 1 to 80. */
typedef struct KEFileSysItemProps {
    uint64_t size;
    uint16_t isThere;
    uint16_t type; /* 0 file, 1 folder, 0xFFFF other or unknown */
    uint16_t isHidden;
    uint16_t isReadOnly;
    uint16_t creationDateKnown;
    KETimeRec creationDate;
    uint16_t modDateKnown;
    KETimeRec modDate;
    uint32_t fileSize;     /* low 32 bits of the size */
    uint32_t fileSizeHigh; /* high 32 bits of the size */
    int32_t folderSize;
    uint32_t creatorCode;
    uint32_t typeCode;
    uint32_t reserved;
} KEFileSysItemProps;

struct _t_KECab;

/* The procedures of a file system record. Error results are KEErrorCode
   values, 0 meaning success. A procedure may raise through the Core table
   instead of returning. */
typedef KEErrorCode (*KEFSOpenProc)(KEPathName path, KEFileMode mode, KEFileSysFile* file);
typedef KEErrorCode (*KEFSCloseProc)(KEFileSysFile file);
typedef KEErrorCode (*KEFSFlushProc)(KEFileSysFile file);
typedef KEErrorCode (*KEFSSetPosProc)(KEFileSysFile file, uint32_t position);
typedef KEErrorCode (*KEFSGetPosProc)(KEFileSysFile file, uint32_t* position);
typedef KEErrorCode (*KEFSSetEOFProc)(KEFileSysFile file, uint32_t size);
typedef KEErrorCode (*KEFSGetEOFProc)(KEFileSysFile file, uint32_t* size);
/* Reads or writes itemSize x count bytes at the current position; returns
   the bytes moved, or 0 with *error set on failure. */
typedef uint32_t (*KEFSReadProc)(void* buffer, uint32_t itemSize, uint32_t count, KEFileSysFile file,
                                 KEErrorCode* error);
typedef uint32_t (*KEFSWriteProc)(const void* buffer, uint32_t itemSize, uint32_t count, KEFileSysFile file,
                                  KEErrorCode* error);
typedef KEErrorCode (*KEFSRemoveProc)(KEPathName path);
typedef KEErrorCode (*KEFSRenameProc)(KEFileSysFile* file, KEPathName oldPath, KEPathName newPath);
typedef KEBool16 (*KEFSSameFileProc)(KEFileSysFile file, KEPathName path, KEPathName otherPath);
typedef KEErrorCode (*KEFSFileNameProc)(KEPathName path, char* buffer, int32_t size);
typedef KEPathName (*KEFSTempPathProc)(KEPathName folder);
typedef KEPathName (*KEFSCopyPathProc)(KEPathName path);
typedef char* (*KEFSDIPathFromPathProc)(KEPathName path, KEPathName base);
typedef KEPathName (*KEFSPathFromDIPathProc)(const char* text, KEPathName base);
typedef void (*KEFSDisposePathProc)(KEPathName path);
typedef KEAtom (*KEFSFileSysNameProc)(void);
typedef uint32_t (*KEFSFreeSpaceProc)(KEPathName path);
typedef int32_t (*KEFSAfterSaveProc)(KEPathName path);
typedef uint32_t (*KEFSStatusFlagsProc)(KEFileSysFile file);
typedef int32_t (*KEFSReserved208Proc)(KEFileSysFile file);
typedef int32_t (*KEFSRequestRangesProc)(KEFileSysFile file, KEFile kefile, const BlockPair32* ranges, int32_t count);
typedef intptr_t (*KEFSExtra224Proc)(KEFileSysFile file, intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e);
typedef KEPathName (*KEFSPathFromTypedDataProc)(KEAtom type, const void* data, KEPathName path);
typedef KEPathName (*KEFSCopyToFileSysProc)(KEPathName path, KEFileSys target);
typedef KEErrorCode (*KEFSItemPropsProc)(KEPathName path, KEFileSysItemProps* props);
typedef KEFolderIterator (*KEFSFolderFirstProc)(KEPathName folder, KEFileSysItemProps* props, KEPathName* item);
typedef KEBool16 (*KEFSFolderNextProc)(KEFolderIterator iterator, KEFileSysItemProps* props, KEPathName* item);
typedef void (*KEFSFolderEndProc)(KEFolderIterator iterator);
typedef uint32_t (*KEFSSetFlagsProc)(KEFileSysFile file, uint32_t flags, uint32_t mask);
typedef char* (*KEFSPathToURLProc)(KEPathName path);
typedef KEPathName (*KEFSParentPathProc)(KEPathName path);
typedef KEErrorCode (*KEFSMakeFolderProc)(KEPathName path);
typedef KEErrorCode (*KEFSDeleteFolderProc)(KEPathName path);
typedef char* (*KEFSDisplayStringProc)(KEPathName path);
typedef void (*KEFSExtra336Proc)(intptr_t word, uint32_t a, uint32_t b);
typedef void (*KEFSExtra344Proc)(intptr_t word, int32_t* a, int32_t* b);
typedef KEFileSysFile (*KEFSReopenProc)(KEFileSysFile file, KEFileMode mode, KEErrorCode* error);
typedef KEErrorCode (*KEFSHardFlushProc)(KEFileSysFile file);
typedef KEErrorCode (*KEFSItemPropsAsCabProc)(KEPathName path, struct _t_KECab* cab);
typedef intptr_t (*KEFSPathCabOpProc)(intptr_t a, intptr_t b);
typedef int32_t (*KEFSNamedOpProc)(KEPathName path, const char* operation, struct _t_KECab* input,
                                   struct _t_KECab* output);
typedef KEErrorCode (*KEFSPlatformPathProc)(KEPathName path, KEAtom type, KEPlatformPath* record);
typedef void (*KEFSFreePlatformPathProc)(KEPlatformPath record);
typedef KEErrorCode (*KEFSNameTextProc)(KEPathName path, KEText text);
typedef KEErrorCode (*KEFSDisplayTextProc)(KEPathName path, KEText text);
typedef int32_t (*KEFSCanTruncateProc)(KEFileSysFile file, intptr_t a, intptr_t b, void* c);
typedef KEErrorCode (*KEFSDIPathTextProc)(KEPathName path, KEPathName base, KEText text);
typedef KEPathName (*KEFSPathFromDIPathTextProc)(KEText text, KEPathName base);
typedef KEErrorCode (*KEFSMaxPosProc)(uint64_t* position);
typedef KEErrorCode (*KEFSSetPos64Proc)(KEFileSysFile file, uint64_t position);
typedef KEErrorCode (*KEFSGetPos64Proc)(KEFileSysFile file, uint64_t* position);
typedef KEErrorCode (*KEFSSetEOF64Proc)(KEFileSysFile file, uint64_t size);
typedef KEErrorCode (*KEFSGetEOF64Proc)(KEFileSysFile file, uint64_t* size);
typedef uint64_t (*KEFSFreeSpace64Proc)(KEPathName path);
typedef intptr_t (*KEFSExtra528Proc)(intptr_t word);

/* The file-system record (536 bytes). `size` is the number of bytes its
   owner filled: a procedure at byte offset N is used only when size > N and
   the pointer is not null. Reserved slots are never called. */
struct _t_KEFileSysRec {
    uint64_t size;
    KEFSOpenProc procOpen;                      /*   8 */
    KEFSCloseProc procClose;                    /*  16 */
    KEFSFlushProc procFlush;                    /*  24 */
    KEFSSetPosProc procSetPos;                  /*  32 */
    KEFSGetPosProc procGetPos;                  /*  40 */
    KEFSSetEOFProc procSetEOF;                  /*  48 */
    KEFSGetEOFProc procGetEOF;                  /*  56 */
    KEFSReadProc procRead;                      /*  64 */
    KEFSWriteProc procWrite;                    /*  72 */
    KEFSRemoveProc procRemove;                  /*  80 */
    KEFSRenameProc procRename;                  /*  88 */
    KEFSSameFileProc procSameFile;              /*  96 */
    KEFSFileNameProc procFileName;              /* 104 */
    KEFSTempPathProc procTempPath;              /* 112 */
    KEFSCopyPathProc procCopyPath;              /* 120 */
    KEFSDIPathFromPathProc procDIPathFromPath;  /* 128 */
    KEFSPathFromDIPathProc procPathFromDIPath;  /* 136 */
    KEFSDisposePathProc procDisposePath;        /* 144 */
    KEFSFileSysNameProc procFileSysName;        /* 152 */
    KEFSFreeSpaceProc procFreeSpace;            /* 160 */
    KEFSAfterSaveProc procAfterSave;            /* 168 */
    KEFSStatusFlagsProc procStatusFlags;        /* 176 */
    void* reserved184;
    void* reserved192;
    void* reserved200;
    KEFSReserved208Proc procReserved208;        /* 208 */
    KEFSRequestRangesProc procRequestRanges;    /* 216 */
    KEFSExtra224Proc procExtra224;              /* 224 */
    KEFSPathFromTypedDataProc procPathFromTypedData; /* 232 */
    KEFSCopyToFileSysProc procCopyToFileSys;    /* 240 */
    void* reserved248;
    KEFSItemPropsProc procItemProps;            /* 256 */
    KEFSFolderFirstProc procFolderFirst;        /* 264 */
    KEFSFolderNextProc procFolderNext;          /* 272 */
    KEFSFolderEndProc procFolderEnd;            /* 280 */
    KEFSSetFlagsProc procSetFlags;              /* 288 */
    KEFSPathToURLProc procPathToURL;            /* 296 */
    KEFSParentPathProc procParentPath;          /* 304 */
    KEFSMakeFolderProc procMakeFolder;          /* 312 */
    KEFSDeleteFolderProc procDeleteFolder;      /* 320 */
    KEFSDisplayStringProc procDisplayString;    /* 328 */
    KEFSExtra336Proc procExtra336;              /* 336 */
    KEFSExtra344Proc procExtra344;              /* 344 */
    KEFSReopenProc procReopen;                  /* 352 */
    KEFSHardFlushProc procHardFlush;            /* 360 */
    void* reserved368;
    KEFSItemPropsAsCabProc procItemPropsAsCab;  /* 376 */
    KEFSPathCabOpProc procPathCabOp;            /* 384 */
    KEFSNamedOpProc procNamedOp;                /* 392 */
    KEFSPlatformPathProc procPlatformPath;      /* 400 */
    KEFSFreePlatformPathProc procFreePlatformPath; /* 408 */
    KEFSNameTextProc procNameText;              /* 416 */
    KEFSDisplayTextProc procDisplayText;        /* 424 */
    void* reserved432;
    KEFSCanTruncateProc procCanTruncate;        /* 440 */
    KEFSDIPathTextProc procDIPathText;          /* 448 */
    KEFSPathFromDIPathTextProc procPathFromDIPathText; /* 456 */
    KEFSMaxPosProc procMaxPos;                  /* 464 */
    KEFSOpenProc procOpen64;                    /* 472 */
    KEFSSetPos64Proc procSetPos64;              /* 480 */
    KEFSGetPos64Proc procGetPos64;              /* 488 */
    KEFSSetEOF64Proc procSetEOF64;              /* 496 */
    KEFSGetEOF64Proc procGetEOF64;              /* 504 */
    KEFSNameTextProc procNameTextEx;            /* 512 */
    KEFSFreeSpace64Proc procFreeSpace64;        /* 520 */
    KEFSExtra528Proc procExtra528;              /* 528 */
};

/* Codes of the file layer. */
#define KE_ERR_FILE_CANNOT_OPEN ((KEErrorCode)0x400A0000) /* also: a view cannot change size */
#define KE_ERR_FILE_GENERAL ((KEErrorCode)0x400A0001)
#define KE_ERR_FILE_NO_MEMORY ((KEErrorCode)0x400A0002)
#define KE_ERR_FILE_BAD_HANDLE ((KEErrorCode)0x400A0006)
#define KE_ERR_FILE_SHORT_WRITE ((KEErrorCode)0x400A0008)
#define KE_ERR_FILE_NOT_A_FOLDER ((KEErrorCode)0x400A0011)
#define KE_ERR_FILE_NO_TEMP_NAME ((KEErrorCode)0x40000018)
/* A POSIX failure of the Unix file system: the base plus errno. */
#define KE_ERR_ERRNO_BASE ((KEErrorCode)0x400D0000)

#ifdef __cplusplus
}
#endif

#endif
