#define _GNU_SOURCE
/* A process killed while its document spills leaves nothing on disk: a
   child with TMPDIR set to a private folder, a 1 MiB object cache and a
   RAM file system of 64 KiB opens a document of many objects and loads
   them all, so that the objects go to the cache file and its blocks to the
   RAM file system's spill file on disk. While the child lives, its spill
   file is open in that folder yet no name there leads to it; after
   SIGKILL the folder is empty. */
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CosObj.h"
#include "KEFileSys.h"
#include "client_util.h"
#include "cos_client_util.h"
#include "scratch_checks.h"

enum { kObjects = 20000 };

/* A classic file: a catalog, an empty page tree, an array naming every
   filler object, and the fillers (a dictionary with an array and a string
   each, about 200 bytes of objects in memory). 0 on success. */
static int write_many_objects(const char* path) {
    FILE* f = fopen(path, "wb");
    if (!f) return 1;
    const int total = kObjects + 4; /* 0, catalog, pages, array, fillers */
    long* offsets = calloc((size_t)total, sizeof(long));
    if (!offsets) {
        fclose(f);
        return 1;
    }
    fputs("%PDF-1.4\n", f);
    offsets[1] = ftell(f);
    fputs("1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Fillers 3 0 R >>\nendobj\n", f);
    offsets[2] = ftell(f);
    fputs("2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n", f);
    offsets[3] = ftell(f);
    fputs("3 0 obj\n[", f);
    for (int n = 4; n < total; ++n) fprintf(f, "%d 0 R%s", n, n % 16 == 15 ? "\n" : " ");
    fputs("]\nendobj\n", f);
    for (int n = 4; n < total; ++n) {
        offsets[n] = ftell(f);
        fprintf(f,
                "%d 0 obj\n<< /Kind /Filler /Number %d /Values [%d %d %d %d 1.5 true] "
                "/Text (filler object number %d) /Next %d 0 R >>\nendobj\n",
                n, n, n, n + 1, n + 2, n + 3, n, n + 1 < total ? n + 1 : 4);
    }
    const long xref = ftell(f);
    fprintf(f, "xref\n0 %d\n0000000000 65535 f \n", total);
    for (int n = 1; n < total; ++n) fprintf(f, "%010ld 00000 n \n", offsets[n]);
    fprintf(f, "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%ld\n%%%%EOF\n", total, xref);
    free(offsets);
    return fclose(f) != 0;
}

/* The child: opens and loads everything, says so on `ready`, then waits to
   be killed. Exit status 70 and up: it could not get that far. */
static void spill_and_wait(const char* pdf, int ready) {
    if (VornInit(NULL) != 0) _exit(70);
    KEHFT core = VornGetCoreHFT();
    KEHFT tams = CLIENT_FIND_TABLE(core, "TamsSupport", TAMSSUPPORT_HFT_VERSION);
    KEHFT cos = CLIENT_FIND_TABLE(core, "Cos", COS_HFT_VERSION);
    if (!tams || !cos) _exit(71);
    int32_t code = 0;
    CLIENT_TRY(core, code, {
        TS_CALL(tams, KERamFileSysSetMemoryLimit)(64);
        COS_CALL(cos, CosSetObjCacheBudget)(1 << 20);
        CosDocOpenParams params;
        memset(&params, 0, sizeof params);
        params.size = sizeof params;
        params.path = TS_CALL(tams, KEFileSysCreatePathName)(NULL, CORE_CALL(core, KEAtomFromString)("Cstring"), pdf,
                                                              NULL);
        CosDoc doc = COS_CALL(cos, CosDocOpen)(&params);
        CosObj root = COS_CALL(cos, CosDocGetRoot)(doc);
        CosObj fillers = COS_CALL(cos, CosDictGet)(root, CORE_CALL(core, KEAtomFromString)("Fillers"));
        const int32_t count = COS_CALL(cos, CosArrayLength)(fillers);
        if (count != kObjects) _exit(72);
        /* Twice over, so that objects spilled by the first walk come back
           and go again. */
        for (int round = 0; round < 2; ++round)
            for (int32_t i = 0; i < count; ++i)
                if (COS_CALL(cos, CosObjGetType)(COS_CALL(cos, CosArrayGet)(fillers, i)) != kCosDict) _exit(73);
    });
    if (code != 0) _exit(74);
    if (write(ready, "r", 1) != 1) _exit(75);
    for (;;) pause();
}

/* Entries of folder; -1 when it cannot be read. */
static int entries_in(const char* folder) {
    DIR* dir = opendir(folder);
    if (!dir) return -1;
    int count = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL)
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) ++count;
    closedir(dir);
    return count;
}

/* Files in folder that process pid holds open; the size of the largest in
   *largest. -1 when its descriptors cannot be listed. */
static int open_in(pid_t pid, const char* folder, long long* largest) {
    char fds[64];
    snprintf(fds, sizeof fds, "/proc/%ld/fd", (long)pid);
    DIR* dir = opendir(fds);
    if (!dir) return -1;
    int count = 0;
    *largest = 0;
    const size_t prefix = strlen(folder);
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        if (entry->d_name[0] == '.') continue;
        char link[384];
        char target[512];
        snprintf(link, sizeof link, "%s/%s", fds, entry->d_name);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        if (strncmp(target, folder, prefix) != 0 || target[prefix] != '/') continue;
        ++count;
        struct stat info;
        if (stat(link, &info) == 0 && info.st_size > *largest) *largest = info.st_size;
    }
    closedir(dir);
    return count;
}

int client_scratch_nothing_left_after_kill(char* why, size_t size) {
    char folder[64];
    strcpy(folder, "/tmp/sorvik-scratch-XXXXXX");
    CHECK(mkdtemp(folder) != NULL, "mkdtemp");
    char pdf[320];
    snprintf(pdf, sizeof pdf, "/tmp/sorvik-scratch-%ld.pdf", (long)getpid());
    CHECK(write_many_objects(pdf) == 0, "writing %s", pdf);

    int pipes[2];
    CHECK(pipe(pipes) == 0, "pipe");
    const char* saved = getenv("TMPDIR");
    char* savedCopy = saved ? strdup(saved) : NULL;
    setenv("TMPDIR", folder, 1);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipes[0]);
        spill_and_wait(pdf, pipes[1]);
    }
    if (savedCopy) {
        setenv("TMPDIR", savedCopy, 1);
        free(savedCopy);
    } else {
        unsetenv("TMPDIR");
    }
    close(pipes[1]);
    CHECK(pid > 0, "fork");

    char answer = 0;
    ssize_t got;
    while ((got = read(pipes[0], &answer, 1)) < 0 && errno == EINTR) {
    }
    close(pipes[0]);
    /* While the child lives: its spill file is open in the folder, and the
       folder holds no name. */
    long long largest = 0;
    const int open = got == 1 ? open_in(pid, folder, &largest) : -1;
    const int named = entries_in(folder);
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int left = entries_in(folder);
    /* Whatever is left goes, so that the check leaves nothing behind. */
    if (left > 0) {
        DIR* dir = opendir(folder);
        struct dirent* entry;
        while (dir && (entry = readdir(dir)) != NULL) {
            if (entry->d_name[0] == '.') continue;
            char path[400];
            snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
            unlink(path);
        }
        if (dir) closedir(dir);
    }
    rmdir(folder);
    unlink(pdf);

    CHECK(got == 1 && answer == 'r', "the child ended before it spilled (status 0x%x)", (unsigned)status);
    CHECK(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "the child was not killed (status 0x%x)",
          (unsigned)status);
    CHECK(open >= 1 && largest > 64 * 1024, "no spill file of the child in the folder (%d open, %lld bytes)", open,
          largest);
    CHECK(named == 0, "%d names in the folder while the child lived", named);
    CHECK(left == 0, "%d files left after SIGKILL", left);
    return 0;
}
