/* Part of a client check run in a child process: what the child does to
   its own limits (the size a file may grow to, the user it runs as) stays
   with it. The child works on the library state of the thread that forked
   it and leaves with _exit, so nothing of the parent's is torn down
   twice. */
#ifndef SORVIK_TESTS_CHILD_CHECK_H
#define SORVIK_TESTS_CHILD_CHECK_H

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client_util.h"

typedef int (*child_body)(char* why, size_t size, void* arg);

/* Runs body(arg) in a child; 0 when it returned 0, else 1 with why filled
   in (the child's own reason, or how it ended). */
static inline int run_in_child(child_body body, void* arg, char* why, size_t size) {
    int channel[2];
    CHECK(pipe(channel) == 0, "no pipe");
    fflush(NULL);
    const pid_t pid = fork();
    if (pid < 0) {
        close(channel[0]);
        close(channel[1]);
        return client_fail(why, size, "no child process");
    }
    if (pid == 0) {
        close(channel[0]);
        char reason[256] = "";
        const int failed = body(reason, sizeof reason, arg);
        if (failed) {
            const ssize_t put = write(channel[1], reason, strlen(reason));
            (void)put;
        }
        close(channel[1]);
        _exit(failed ? 1 : 0);
    }
    close(channel[1]);
    char reason[256];
    size_t have = 0;
    while (have < sizeof reason - 1) {
        const ssize_t got = read(channel[0], reason + have, sizeof reason - 1 - have);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        have += (size_t)got;
    }
    reason[have] = 0;
    close(channel[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return client_fail(why, size, "lost the child process");
    CHECK(WIFEXITED(status), "the child process ended by signal %d", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    CHECK(WEXITSTATUS(status) == 0, "in the child process: %s", reason);
    return 0;
}

#endif
