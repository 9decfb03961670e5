#define _POSIX_C_SOURCE 200809L
/* A raise with no handler frame on the thread, in a child process: the
   process ends with status 1 after one line on standard error that gives
   the code in hexadecimal and what it means (the registered message for a
   code of system 12, else its system and number). */
#include <errno.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client_checks.h"
#include "client_util.h"

typedef struct NoFrameCase {
    const char* name;
    const char* message; /* registered with severity 4 and raised, or NULL */
    int32_t code; /* raised when there is no message */
    const char* expected[2];
} NoFrameCase;

static const NoFrameCase kCases[] = {
    {"Cos code", NULL, 0x40010004, {"0x40010004", "Cos object error 4"}},
    {"general code", NULL, 0x40000003, {"0x40000003", "general error 3"}},
    {"system error number", NULL, 0x400D0002, {"0x400D0002", "No such file or directory"}},
    {"unknown system", NULL, 0x40140007, {"0x40140007", "error 7 of system 20"}},
    {"registered message", "Widget budget exhausted", 0, {"0x400C0000", "Widget budget exhausted"}},
    {"two-line message on one line", "first\nsecond", 0, {"0x400C0000", "first second"}},
    {"UTF-16 message", "\xFE\xFF\x00W\x00i\x00\xE9\x00\x00", 0, {"0x400C0000", "Wi\xC3\xA9"}},
};

/* The child: raises without a frame; reaching the end is a failure. */
static void raise_without_frame(const NoFrameCase* c) {
    if (VornInit(NULL) != 0) _exit(70);
    KEHFT core = VornGetCoreHFT();
    KEHFT tams = CLIENT_FIND_TABLE(core, "TamsSupport", TAMSSUPPORT_HFT_VERSION);
    int32_t code = c->code;
    if (c->message) code = TS_CALL(tams, KEErrorRegisterMessage)(4, c->message);
    CORE_CALL(core, KEExceptionRaise)(code);
    _exit(71);
}

/* Runs the case in a child; its standard error in out, its wait status
   returned (-1 when it could not run). */
static int run_child(const NoFrameCase* c, char* out, size_t room) {
    int pipes[2];
    if (pipe(pipes) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        close(pipes[0]);
        dup2(pipes[1], STDERR_FILENO);
        raise_without_frame(c);
    }
    close(pipes[1]);
    size_t used = 0;
    for (;;) {
        const ssize_t n = read(pipes[0], out + used, room - 1 - used);
        if (n > 0) used += (size_t)n;
        if (n == 0 || used == room - 1 || (n < 0 && errno != EINTR)) break;
    }
    out[used] = 0;
    close(pipes[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

int client_raise_without_frame_reports_and_exits(char* why, size_t size) {
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        const NoFrameCase* c = &kCases[i];
        static char output[4096];
        const int status = run_child(c, output, sizeof output);
        CHECK(status != -1, "%s: the child did not run", c->name);
        CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 1, "%s: status 0x%x, output: %s", c->name,
              (unsigned)status, output);
        /* The code and its meaning on one line. */
        char* line = strstr(output, c->expected[0]);
        CHECK(line != NULL, "%s: no code in: %s", c->name, output);
        char* end = strchr(line, '\n');
        CHECK(end != NULL, "%s: the line does not end: %s", c->name, output);
        *end = 0;
        CHECK(strstr(line, c->expected[1]) != NULL, "%s: no \"%s\" on the line of the code: %s", c->name,
              c->expected[1], line);
    }
    return 0;
}
