// Unix path strings: temporary files and their names, device-independent
// text both ways, paths from typed data, URLs and parent folders.
#include <fcntl.h>
#include <libgen.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "files/KEUnixFileSys.h"
#include "support/KEContainers.h"
#include "support/KEExceptions.h"
#include "support/KELifecycle.h"
#include "support/KEMem.h"
#include "text/KEText.h"

namespace {

using String = KE_basic_string<char>;

const char kTmpDirAdvice[] =
    "Please ensure that your TMPDIR environment variable is set to an existing and writable directory. \n";

// Takes a view, so the text need not end in a NUL; one is added. There is no length limit here,
// which is what sets it apart from ToLibrary.
char* Copy(std::string_view text) {
    auto* copy = static_cast<char*>(KEMemAllocOrRaise(text.size() + 1));
    memcpy(copy, text.data(), text.size());
    copy[text.size()] = 0;
    return copy;
}

// A copy of a path the library builds; over-long ones are refused.
char* ToLibrary(std::string_view text) {
    KEUnixCheckPathLength(text.size());
    return Copy(text);
}

// Follows symbolic links, so a link to a folder counts as one. Null and any stat failure give
// false.
bool IsFolder(const char* path) {
    struct stat info;
    return path && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const char* path) {
    struct stat info;
    return path && stat(path, &info) == 0;
}

// Components of an absolute path, empty ones skipped.
KE_vector<std::string_view> Split(const char* path) {
    // "/a//b/" gives "a" and "b". The parts are views into path, which must outlive them.
    KE_vector<std::string_view> parts;
    std::string_view rest(path);
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return parts;
}

// "/tmp//" becomes "/tmp", while "/" keeps its one character and remains the root.
String WithoutTrailingSlashes(const char* path) {
    String folder(path);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

char* KEUnixTempFolderFor(const char* path) {
    if (!path) {
        const char* tmp = getenv("TMPDIR");
        // An empty TMPDIR counts as unset.
        return ToLibrary(tmp && *tmp ? tmp : "/tmp");
    }
    // Asked before any cutting at a slash, so that a folder stands for itself and not for its
    // parent. For a file "/tmp/a.doc" the code below gives "/tmp".
    if (IsFolder(path)) return ToLibrary(WithoutTrailingSlashes(path));
    const char* slash = strrchr(path, '/');
    if (!slash || slash == path) return ToLibrary(".");
    return ToLibrary(std::string_view(path, size_t(slash - path)));
}

KEPathName KEUnixCreateTempFile(KEPathName folderOrFile, int* fd) {
    *fd = -1;
    // A null folderOrFile passes through as a null path and so selects TMPDIR or "/tmp".
    KEMemPtr<char> folder(KEUnixTempFolderFor(KEUnixPath(folderOrFile)));
    if (!IsFolder(folder.get())) {
        fprintf(stderr,
                "WARNING: Creating a temporary file name failed because a check of directory %s  failed.  ",
                folder.get());
        fputs(kTmpDirAdvice, stderr);
        return nullptr;
    }
    String name(folder.get());
    if (name.empty() || name.back() != '/') name += '/';
    // mkostemp requires the six X characters at the very end and overwrites them in place, so path
    // holds the real name afterwards and must be writable memory.
    name += "WT3NXXXXXX";
    char* path = ToLibrary(name);
    // Choosing the name and creating the file are one exclusive step, so an existing file is never
    // opened. O_CLOEXEC keeps the descriptor out of programs the process executes.
    const int made = mkostemp(path, O_CLOEXEC);
    if (made < 0) {
        fprintf(stderr, "WARNING: Creating a temporary file name failed because creation file %s failed. ", path);
        fputs(kTmpDirAdvice, stderr);
        KEMemFree(path);
        return nullptr;
    }
    *fd = made;
    // The caller now owns both the path, which is library memory, and the open descriptor.
    return KEUnixPathName(path);
}

namespace {

// Set through KEUnixScratchAvoidTmpfile alone; a refused open does not change it, so the next call
// tries O_TMPFILE again, perhaps in another folder. It guards no other data, so relaxed ordering
// is enough.
std::atomic<bool> g_tmpfileRefused{false};

// The fallback of KEUnixOpenScratchFile: a file made exclusively under a
// fresh name, which goes at once.
int NamedThenUnlinked(KEPathName folderOrFile) {
    int fd = -1;
    KEPathName name = KEUnixCreateTempFile(folderOrFile, &fd);
    if (!name) return -1;
    // The open descriptor keeps the file usable after its name is gone. If the name cannot be
    // removed, the descriptor is given up, since the promise of a nameless file would not hold.
    if (unlink(KEUnixPath(name)) != 0) {
        close(fd);
        fd = -1;
    }
    KEMemFree(name);
    return fd;
}

}  // namespace

int KEUnixOpenScratchFile(KEPathName folderOrFile) {
    if (!g_tmpfileRefused.load(std::memory_order_relaxed)) {
        KEMemPtr<char> folder(KEUnixTempFolderFor(KEUnixPath(folderOrFile)));
        int fd;
        do {
            // O_TMPFILE takes the folder, not a file name. A call interrupted by a signal is
            // repeated, so that an interruption is not mistaken for a refusal.
            fd = open(folder.get(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) return fd;
        // Any refusal (a file system or kernel without such files, a folder
        // that is missing or not writable) takes the named way, which warns
        // when it fails too.
    }
    return NamedThenUnlinked(folderOrFile);
}

void KEUnixScratchAvoidTmpfile(bool avoid) noexcept { g_tmpfileRefused.store(avoid, std::memory_order_relaxed); }

// Finds a name by really creating a file and removing it again. Null means creation failed and the
// warning has already been printed. The caller frees the returned name.
KEPathName KEUnixTempPath(KEPathName folder) {
    int fd = -1;
    KEPathName name = KEUnixCreateTempFile(folder, &fd);
    if (!name) return nullptr;
    // The name was free when it was made; the caller creates the file.
    close(fd);
    unlink(KEUnixPath(name));
    return name;
}

char* KEUnixDIPathFromPath(const char* path, const char* base) {
    if (!path) return nullptr;
    // Without two absolute paths there is no common root to measure from, so path is returned
    // unchanged.
    if (!base || path[0] != '/' || base[0] != '/') return ToLibrary(path);
    // An item relative to itself is its bare name: "/a/b.doc" gives "b.doc".
    if (strcmp(path, base) == 0) {
        const char* slash = strrchr(path, '/');
        return ToLibrary(slash ? slash + 1 : path);
    }
    // Relative to the folder of base: the leading components both share
    // (letter case counts), then "../" for each of base's remaining folders.
    const KE_vector<std::string_view> p = Split(path);
    KE_vector<std::string_view> folder = Split(base);
    // Drops base's last component, taken to be a file name, which leaves the folders that contain
    // it.
    if (!folder.empty()) folder.pop_back();
    // For path "/a/x/y" and base "/a/b/c.doc", one component is shared, b costs one "../", and the
    // result is "../x/y". The last component of path is kept out of the match so that the result
    // still ends in a name: "/a/b" against "/a/b/c.doc" gives "../b".
    size_t common = 0;
    while (common < folder.size() && common + 1 < p.size() && folder[common] == p[common]) ++common;
    String result;
    for (size_t i = common; i < folder.size(); ++i) result += "../";
    for (size_t i = common; i < p.size(); ++i) {
        if (i > common) result += '/';
        result.append(p[i].data(), p[i].size());
    }
    // Happens for the root seen from a base directly under it, where neither side has components
    // left.
    if (result.empty()) result = ".";
    return ToLibrary(result);
}

// Absolute text is copied as it stands and base is ignored. mustExist has an effect on absolute
// text alone; relative text with a base has to exist anyway, because realpath resolves it.
char* KEUnixPathFromDIText(const char* text, const char* base, bool mustExist) {
    if (!text) return nullptr;
    if (text[0] == '/') {
        if (mustExist && !Exists(text)) return nullptr;
        return ToLibrary(text);
    }
    if (!base) return ToLibrary(text);
    String folder;
    if (IsFolder(base)) {
        folder = WithoutTrailingSlashes(base);
    } else if (const char* slash = strrchr(base, '/')) {
        // For a base such as "/c.doc" this is empty, and the slash added below makes the path
        // start at the root.
        folder.assign(base, size_t(slash - base));
    } else {
        folder = ".";
    }
    String joined = folder;
    joined += '/';
    joined += text;
    KEUnixCheckPathLength(joined.size());
    // Resolves "..", "." and symbolic links: "../x/y" with base "/a/b/c.doc" is joined to
    // "/a/b/../x/y" and, without links, comes out as "/a/x/y".
    char* resolved = realpath(joined.c_str(), nullptr);
    char* result = nullptr;
    if (resolved) {
        // resolved comes from malloc, so it needs free and not KEMemFree. The raise is held back
        // until that is done.
        const KEErrorCode code = KECatchRaise([&] { result = ToLibrary(resolved); });
        free(resolved);
        if (code) KERaiseFatal(code);
    } else {
        // Unresolvable text gives an empty string, not null, so callers must test for both.
        result = ToLibrary("");
    }
    return result;
}

KEPathName KEUnixDIPathToPath(const char* text, KEPathName base) {
    KEMemPtr<char> path(KEUnixPathFromDIText(text, KEUnixPath(base), true));
    // The second test turns the empty string of an unresolved path into null, since stat fails on
    // an empty path.
    if (!path || !Exists(path.get())) return nullptr;
    return KEUnixPathName(path.release());
}

char* KEUnixPathToDIPath(KEPathName path, KEPathName base) {
    return KEUnixDIPathFromPath(KEUnixPath(path), KEUnixPath(base));
}

// type decides how data is read and also what path means: a base for the two device-independent
// types, and a name to append for the two folder types. Null data or an unknown type gives null.
KEPathName KEUnixPathFromTypedData(KEAtom type, const void* data, KEPathName path) {
    if (!data) return nullptr;
    // Null text, or text without an encoded form, becomes an empty string, so the users of this
    // lambda need no null test.
    const auto hostText = [](const void* text) -> const char* {
        const char* bytes = text ? KETextGetEncoded(static_cast<KEText>(const_cast<void*>(text)), KEGetHostEncoding())
                                 : nullptr;
        return bytes ? bytes : "";
    };
    // An empty or null name leaves the folder text alone, with no slash added; "/a" and "b" give
    // "/a/b".
    const auto inFolder = [](const char* folder, const char* name) {
        String joined(folder);
        if (name && *name) {
            if (!joined.empty() && joined.back() != '/') joined += '/';
            joined += name;
        }
        return KEUnixPathName(ToLibrary(joined));
    };
    switch (type) {
        case kKEAtomCstring:
            // Uses Copy, so the path length limit is not applied to this type.
            return KEUnixPathName(Copy(static_cast<const char*>(data)));
        case kKEAtomDIPath:
            return KEUnixPathName(KEUnixPathFromDIText(static_cast<const char*>(data), KEUnixPath(path), false));
        case kKEAtomDIPathWithKEText:
            return KEUnixPathName(KEUnixPathFromDIText(hostText(data), KEUnixPath(path), false));
        case kKEAtomFolderPathName:
            return inFolder(static_cast<const char*>(data), KEUnixPath(path));
        case kKEAtomFolderPathNameWithKEText:
            // Here path is really a KEText behind the path type and has to be converted before its
            // bytes are used.
            return inFolder(static_cast<const char*>(data), path ? hostText(path) : nullptr);
        default:
            return nullptr;
    }
}

char* KEUnixPathToURL(KEPathName path) {
    if (!path) return nullptr;
    // Every byte outside the unreserved set and '/' is escaped.
    static const char kHex[] = "0123456789ABCDEF";
    String url("file://");
    for (const unsigned char c : std::string_view(KEUnixPath(path))) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            url += char(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    auto* copy = static_cast<char*>(KEMemAllocOrRaise(url.size() + 1));
    memcpy(copy, url.c_str(), url.size() + 1);
    return copy;
}

KEPathName KEUnixParentPath(KEPathName path) {
    if (!path) return nullptr;
    String copy(KEUnixPath(path));
    KEUnixCheckPathLength(copy.size());
    // dirname may write into its argument and return a pointer into it, hence the private copy and
    // the immediate conversion to a String.
    String parent(dirname(copy.data()));
    // The result always ends in a slash: "/a/b" gives "/a/", "b" gives "./", and "/" stays "/".
    if (parent.empty() || parent.back() != '/') parent += '/';
    return KEUnixPathName(ToLibrary(parent));
}
