// Shared holders of a path in a file system (tams::ke::PathName, optionally
// removing the named file when the last holder lets go), of new temporary
// file names (tams::ke::TempPathName) and of open files (tams::ke::File,
// optionally closing and removing the file), with the path operations built
// on them. Everything forwards to the file-system and file APIs; the
// operations return error codes instead of raising.
#pragma once

#include <cstdint>

#include "include/KEFileSys.h"
#include "support/KEAlloc.h"
#include "support/KESmartPointer.h"

namespace tams::fileClasses {

class PathNameRec : public tams::ke::KEWAlloc {
public:
    PathNameRec(KEPathName path, KEFileSys fs, bool removeOnDestroy) noexcept
        : path(path), fs(fs), removeFileOnDestroy(removeOnDestroy ? 1 : 0) {}
    ~PathNameRec() override;

    KEErrorCode RemoveFile();
    KEPathName GetPath() const noexcept { return path; }

    KEPathName path;  // owned
    KEFileSys fs;     // never null
    uint8_t removeFileOnDestroy;
    // A temporary name that no file has been created under yet: the first
    // open that creates it must not go through an existing name or link.
    uint8_t freshTemporary = 0;
};

}  // namespace tams::fileClasses

namespace tams::ke {

class PathName : public SmartPointer<fileClasses::PathNameRec, delete_function<fileClasses::PathNameRec>> {
    using Base = SmartPointer<fileClasses::PathNameRec, delete_function<fileClasses::PathNameRec>>;

public:
    PathName() noexcept = default;
    explicit PathName(fileClasses::PathNameRec* record) : Base(record) {}

    // A null path gives an empty PathName; a null fs means the default file
    // system. Without adopt the path is copied.
    static PathName FromPath(KEPathName path, KEFileSys fs, bool removeOnDestroy, bool adopt);
    // The path of an open file (a copy).
    static PathName FromFile(KEFile file);
    static PathName FromTypedData(KEFileSys fs, KEAtom type, const void* data, KEPathName relativeTo,
                                  bool removeOnDestroy);
    static PathName FromDIPathText(const PathName& relativeTo, KEText text);
    // Folders; error receives the first failure (optional).
    static PathName ChildFolder(const PathName& parent, KEText name, KEErrorCode* error);
    static PathName SiblingFolder(const PathName& path, KEText name, KEErrorCode* error);
    static PathName CreateChildFolder(const PathName& parent, KEText name, KEErrorCode* error);

    KEPathName GetPath() const noexcept { return get() ? get()->path : nullptr; }
    KEFileSys GetFileSys() const noexcept { return get() ? get()->fs : nullptr; }

    KEErrorCode GetNameAsText(KEText text) const;
    KEErrorCode GetDIPathText(const PathName& relativeTo, KEText text) const;
    KEErrorCode GetDIPathTextAbsolute(KEText text) const;
    KEErrorCode GetDisplayText(KEText text) const;
    KEErrorCode GetItemProps(KEFileSysItemProps* props) const;
    KEErrorCode RemoveFile() const;
    KEErrorCode RemoveFolder() const;
    KEErrorCode GetPlatformPath(KEAtom type, KEPlatformPath* record) const;
    KEErrorCode ReleasePlatformPath(KEPlatformPath record) const;
    KEErrorCode GetPlatformPathText(KEText text, KEAtom type) const;
    // Whether both name the same file of one file system; error 3 when they
    // are not comparable.
    bool IsSameFile(const PathName& other, KEErrorCode* error) const;

    // The file name's extension, compared without regard to letter case.
    bool HasExtension(const char* extension) const;
    bool IsPDF() const { return HasExtension("PDF"); }
    // fileValue for an existing file, folderValue for an existing folder,
    // else 0.
    int32_t ItemKind(int32_t fileValue, int32_t folderValue) const;
    bool QueryFlag() const noexcept { return false; }
    bool IsPDFCandidate(bool checkExtension, bool unused, bool checkFile) const;
};

// The name of a new temporary file in folder (empty: the default temporary
// folder), removed when the last holder lets go.
class TempPathName : public PathName {
public:
    TempPathName(KEFileSys fs, const PathName& folder);
};

}  // namespace tams::ke

namespace tams::fileClasses {

class FileRec : public tams::ke::KEWAlloc {
public:
    ~FileRec() override;

    tams::ke::PathName GetPathName() const { return path; }
    KEFileSys GetFileSys() const noexcept { return path.GetFileSys(); }
    int32_t GetEOF() const;
    int64_t GetEOF64() const;
    // 0 when not open. The record is closed afterwards in every case (the
    // file layer releases the handle even when its close fails); a file
    // whose close failed is not removed.
    KEErrorCode Close();
    KEErrorCode Rename(const tams::ke::PathName& newPath);
    KEFile GetKEFile() const noexcept { return file; }

    KEFile file = nullptr;
    tams::ke::PathName path;
    uint8_t closeOnDestroy = 0;
    uint8_t removeOnClose = 0;
    uint8_t isOpen = 0;
};

// A folder listing over a folder PathName.
class KEFolderIterator : public tams::ke::KEWAlloc {
public:
    explicit KEFolderIterator(const tams::ke::PathName& folder) : folder_(folder) {}
    ~KEFolderIterator() override;
    // The next item: true while one was delivered (item: a new path the
    // caller releases).
    bool Next(KEFileSysItemProps* props, KEPathName* item);

private:
    tams::ke::PathName folder_;
    ::KEFolderIterator iteration_ = nullptr;
    bool started_ = false;
};

}  // namespace tams::fileClasses

namespace tams::ke {

class File : public SmartPointer<fileClasses::FileRec, delete_function<fileClasses::FileRec>> {
    using Base = SmartPointer<fileClasses::FileRec, delete_function<fileClasses::FileRec>>;

public:
    File() noexcept = default;
    explicit File(fileClasses::FileRec* record) : Base(record) {}

    // Opens the file; the open error is raised.
    static File FromPathName(const PathName& path, KEFileMode mode, bool closeOnDestroy, bool removeOnClose);
    static File FromKEFile(KEFile file, bool closeOnDestroy);
    // A new scratch file of fs (KEFileOpenScratch), open for reading and
    // writing and closed when the last holder lets go; it has no path, and
    // nothing of it outlives the close. The open error is raised.
    static File NewScratch(KEFileSys fs);
    KEFile GetKEFile() const noexcept { return get() ? get()->file : nullptr; }
};

}  // namespace tams::ke

// The parent folder's path (empty when there is none).
tams::ke::PathName KEFileSysGetParentPathName(const tams::ke::PathName& path, KEErrorCode* error);
// Splits a file name at its last ".": the part before goes to base, the
// part after to extension (either may be null).
void KEPathSplitBaseAndExt(KEText name, KEText base, KEText extension);
KEErrorCode KEPathNameGetBaseAndExt(const tams::ke::PathName& path, KEText base, KEText extension);
