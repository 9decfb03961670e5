#define _POSIX_C_SOURCE 200809L
/* Document security as a client sees it: a security handler of its own
   registered through "PDModel" 66 and 85, encrypted files naming it, the
   authorisation of their open (by the handler alone, or with the client's
   procedure), other handlers that accept a dictionary, the checks of the
   encryption dictionary, the permission word and errors raised inside the
   handler. */
#include <stdlib.h>
#include <string.h>

#include "PDSecurity.h"
#include "pd_client_util.h"
#include "security_checks.h"

static PDTables g_pd;
#define CORE g_pd.core
#define PD(name) PD_CALL(g_pd.pd, name)

#define SEC_CHECK(name) PD_CLIENT_CHECK(name, &g_pd)

/* How the handlers answer, and what they saw. */
enum { MODE_GRANT, MODE_PASSWORD, MODE_RAISE };
static struct {
    int mode;
    int refusePrint;
    int otherAccepts;
    int authCalls;
    int authLies;
    int blocksMade;
    int blocksFreed;
    int otherRequests;
    void* clientData;
} g_sec;

typedef struct Block {
    int authorised;
} Block;

static void* new_data(PDDoc doc, CosObj dict) {
    (void)doc;
    (void)dict;
    Block* block = (Block*)calloc(1, sizeof(Block));
    if (block) ++g_sec.blocksMade;
    return block;
}

static Block* g_lastBlock;

static void free_data(PDDoc doc, void* data) {
    (void)doc;
    if (data) ++g_sec.blocksFreed;
    if (data == g_lastBlock) g_lastBlock = NULL;
    free(data);
}

static void* new_data_tracked(PDDoc doc, CosObj dict) {
    g_lastBlock = (Block*)new_data(doc, dict);
    return g_lastBlock;
}

static PDPermAnswer client_request(PDDoc doc, PDPermReqObj t, PDPermReqOpr op, void* auth) {
    (void)doc;
    if (g_sec.refusePrint && t == 1 && (op == 10 || op == 11)) return PD_PERM_REFUSED;
    switch (g_sec.mode) {
        case MODE_RAISE:
            CORE_CALL(CORE, KEExceptionRaise)(0x40030077);
            return PD_PERM_REFUSED;
        case MODE_PASSWORD:
            if (auth && strcmp((const char*)auth, "secret") == 0 && g_lastBlock) g_lastBlock->authorised = 1;
            return g_lastBlock && g_lastBlock->authorised ? PD_PERM_GRANTED : PD_PERM_REFUSED;
        default:
            return PD_PERM_GRANTED;
    }
}

static KEBool16 never_opens(PDDoc doc, CosObj dict) {
    (void)doc;
    (void)dict;
    return 0;
}

static PDPermAnswer other_request(PDDoc doc, PDPermReqObj t, PDPermReqOpr op, void* auth) {
    (void)doc;
    (void)auth;
    ++g_sec.otherRequests;
    return t == 1 && op == 10 ? PD_PERM_REFUSED : PD_PERM_GRANTED;
}

static KEBool16 other_can_open(PDDoc doc, CosObj dict) {
    (void)doc;
    (void)dict;
    return (KEBool16)g_sec.otherAccepts;
}

static PDCryptHandlerRec g_client;
static PDCryptHandlerRec g_other;

/* The client's authorisation procedure: it asks the handler with its
   password, or (lying) answers yes without doing anything. */
static KEBool16 client_auth(PDDoc doc) {
    ++g_sec.authCalls;
    if (g_sec.authLies) return 1;
    return PD(PDDocPermRequest)(doc, 1, 8, (void*)"secret") == 0;
}

/* Registers the two handlers; g_sec starts over. */
static int setup(char* why, size_t size) {
    memset(&g_sec, 0, sizeof g_sec);
    g_lastBlock = NULL;
    memset(&g_client, 0, sizeof g_client);
    g_client.size = sizeof g_client;
    g_client.NewSecurityData = new_data_tracked;
    g_client.FreeSecurityData = free_data;
    g_client.PermRequest = client_request;
    g_client.CanOpen = never_opens;
    memset(&g_other, 0, sizeof g_other);
    g_other.size = sizeof g_other;
    g_other.NewSecurityData = new_data;
    g_other.FreeSecurityData = free_data;
    g_other.PermRequest = other_request;
    g_other.CanOpen = other_can_open;
    PDCryptHandler volatile client = NULL;
    PDCryptHandler volatile other = NULL;
    int32_t code = -1;
    CLIENT_TRY(CORE, code,
               client = PD(PDRegisterCryptHandlerWithData)(&g_client, "ClientSec", "Client security", &g_sec));
    CHECK(code == 0 && client != NULL, "registering ClientSec raised 0x%x", (unsigned)code);
    CLIENT_TRY(CORE, code, other = PD(PDRegisterCryptHandler)(&g_other, "OtherSec", "Other security"));
    CHECK(code == 0 && other != NULL && other != client, "registering OtherSec raised 0x%x", (unsigned)code);
    return 0;
}

static const char* const kBodies[] = {
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>",
    NULL, /* the encryption dictionary */
};

/* Opens a one-page file encrypted with `dict`, with authProc; the code in
   *code. */
static PDDoc open_encrypted(const char* dict, const char* version, PDAuthProc authProc, int32_t* code) {
    const char* bodies[4] = {kBodies[0], kBodies[1], kBodies[2], dict};
    char name[96];
    if (pd_write_pdf(name, sizeof name, "sec", version, bodies, 4, "/Root 1 0 R /Encrypt 4 0 R") != 0) {
        *code = -2;
        return NULL;
    }
    KEPathName path = pd_path(&g_pd, name);
    PDDoc volatile doc = NULL;
    int32_t raised = -1;
    CLIENT_TRY(CORE, raised, doc = PD(PDDocOpen)(path, NULL, authProc, 0));
    TS_CALL(g_pd.tams, KEFileSysReleasePathName)(NULL, path);
    remove(name);
    *code = raised;
    return doc;
}

SEC_CHECK(security_register) {
    if (setup(why, size)) return 1;
    static PDCryptHandlerRec small;
    memset(&small, 0, sizeof small);
    small.size = 79;
    EXPECT_CODE(CORE, 0x40000003, PD(PDRegisterCryptHandler)(&small, "Small", "Small"));
    small.size = 65536;
    EXPECT_CODE(CORE, 0x40000003, PD(PDRegisterCryptHandler)(&small, "Large", "Large"));
    small.size = 80;
    EXPECT_CODE(CORE, 0x40050002, PD(PDRegisterCryptHandler)(&small, "ClientSec", "Another"));
    EXPECT_CODE(CORE, 0x40050002, PD(PDRegisterCryptHandlerWithData)(&small, "Another", "Client security", NULL));
    EXPECT_CODE(CORE, 0, PD(PDRegisterCryptHandler)(&small, "Smallest", "Smallest"));
    return 0;
}

SEC_CHECK(security_granted_open) {
    if (setup(why, size)) return 1;
    int32_t code = -1;
    /* The handler grants the open: the client's procedure is not asked. */
    PDDoc doc = open_encrypted("<< /Filter /ClientSec /V 1 >>", "1.4", client_auth, &code);
    CHECK(code == 0 && doc != NULL, "open raised 0x%x", (unsigned)code);
    CHECK(g_sec.authCalls == 0, "the client's procedure was asked");
    /* Change security was never asked for, so the word lacks 0x2. */
    uint32_t word = PD(PDDocGetPermissionWord)(doc);
    CHECK(word == 0x7Du, "permission word 0x%x", (unsigned)word);
    CHECK(PD(PDDocGetPermissionsForAuth)(doc, 0x14, NULL) == 0x14, "permissions for print and copy");
    CHECK(PD(PDDocPermRequest)(doc, 1, 9, NULL) == 0, "change security");
    PD(PDDocClose)(doc);
    CHECK(g_sec.blocksMade == 1 && g_sec.blocksFreed == 1, "blocks made %d, freed %d", g_sec.blocksMade,
          g_sec.blocksFreed);

    /* A restricted version-2 file: print refused, whatever its header. */
    g_sec.refusePrint = 1;
    doc = open_encrypted("<< /Filter /ClientSec /V 1 >>", "2.0", NULL, &code);
    CHECK(code == 0 && doc != NULL, "open of a 2.0 file raised 0x%x", (unsigned)code);
    word = PD(PDDocGetPermissionWord)(doc);
    CHECK((word & 0x4u) == 0 && (word & 0x1u) != 0, "2.0 file: permission word 0x%x", (unsigned)word);
    CHECK(PD(PDDocPermRequest)(doc, 1, 10, NULL) != 0, "print granted");
    PD(PDDocClose)(doc);
    return 0;
}

SEC_CHECK(security_client_authorisation) {
    if (setup(why, size)) return 1;
    int32_t code = -1;
    g_sec.mode = MODE_PASSWORD;
    /* The handler refuses until the client's procedure gives the password. */
    PDDoc doc = open_encrypted("<< /Filter /ClientSec /V 1 >>", "1.4", client_auth, &code);
    CHECK(code == 0 && doc != NULL, "open with the password raised 0x%x", (unsigned)code);
    CHECK(g_sec.authCalls == 1, "the client's procedure was asked %d times", g_sec.authCalls);
    CHECK(PD(PDDocPermRequest)(doc, 2, 3, NULL) == 0, "a granted request");
    PD(PDDocClose)(doc);

    /* Without a procedure of its own the client gets the default one, which
       cannot give a password. */
    g_sec.authCalls = 0;
    doc = open_encrypted("<< /Filter /ClientSec /V 1 >>", "1.4", NULL, &code);
    CHECK(code == 0x40030027 && doc == NULL, "open without a procedure raised 0x%x", (unsigned)code);

    /* A procedure that answers yes without authorising does not open it. */
    g_sec.authLies = 1;
    doc = open_encrypted("<< /Filter /ClientSec /V 1 >>", "1.4", client_auth, &code);
    CHECK(code == 0x40030027 && doc == NULL, "a lying procedure: 0x%x", (unsigned)code);
    CHECK(g_sec.authCalls == 1, "the lying procedure was asked %d times", g_sec.authCalls);
    CHECK(g_sec.blocksMade == g_sec.blocksFreed, "blocks made %d, freed %d", g_sec.blocksMade, g_sec.blocksFreed);
    return 0;
}

SEC_CHECK(security_other_handlers) {
    if (setup(why, size)) return 1;
    int32_t code = -1;
    /* No handler of that name and nobody accepts the dictionary. */
    PDDoc doc = open_encrypted("<< /Filter /NoSuchHandler /V 1 >>", "1.4", client_auth, &code);
    CHECK(code == 0x40030029 && doc == NULL, "unknown handler: 0x%x", (unsigned)code);

    /* Another handler accepts it and grants the open; it answers from then
       on (it refuses print). */
    g_sec.otherAccepts = 1;
    doc = open_encrypted("<< /Filter /NoSuchHandler /V 1 >>", "1.4", client_auth, &code);
    CHECK(code == 0 && doc != NULL, "accepted by another handler: 0x%x", (unsigned)code);
    CHECK(g_sec.authCalls == 0, "the client's procedure was asked");
    CHECK(g_sec.otherRequests > 0, "the other handler was not asked");
    const uint32_t word = PD(PDDocGetPermissionWord)(doc);
    CHECK((word & 0x4u) == 0 && (word & 0x8u) != 0, "permission word 0x%x", (unsigned)word);
    PD(PDDocClose)(doc);

    /* The named handler refuses; the other one stands in, and the named
       handler's block goes back to it. */
    g_sec.mode = MODE_PASSWORD;
    const int freedBefore = g_sec.blocksFreed;
    doc = open_encrypted("<< /Filter /ClientSec /V 1 >>", "1.4", client_auth, &code);
    CHECK(code == 0 && doc != NULL, "named handler refusing: 0x%x", (unsigned)code);
    CHECK(g_sec.authCalls == 0, "the client's procedure was asked");
    CHECK(g_sec.blocksFreed == freedBefore + 1, "the refusing handler's block was not freed");
    PD(PDDocClose)(doc);
    CHECK(g_sec.blocksMade == g_sec.blocksFreed, "blocks made %d, freed %d", g_sec.blocksMade, g_sec.blocksFreed);
    return 0;
}

SEC_CHECK(security_dictionary_checks) {
    if (setup(why, size)) return 1;
    static const struct {
        const char* dict;
        int32_t code;
    } cases[] = {
        {"<< /Filter /ClientSec /V 6 >>", 0x4003004d},
        {"<< /Filter /NoSuchHandler /V 6 >>", 0x4003004d},
        {"<< /Filter /ClientSec /V 2 /Length 136 >>", 0x40030030},
        {"<< /Filter /ClientSec /V 3 /Length 1024 >>", 0x40030030},
        {"<< /Filter /ClientSec /V 2 /Length 128 >>", 0},
        {"<< /Filter /ClientSec /V 1 /Length 4096 >>", 0},
        {"<< /Filter /ClientSec >>", 0},
        {"<< /Filter /ClientSec /V 4 >>", 0x4003006a},
        {"<< /Filter /ClientSec /V 4 /CF << /StdCF << /CFM /Rot13 >> >> /StmF /StdCF >>", 0x40030079},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        int32_t code = -1;
        PDDoc doc = open_encrypted(cases[i].dict, "1.4", client_auth, &code);
        CHECK(code == cases[i].code, "%s raised 0x%x, expected 0x%x", cases[i].dict, (unsigned)code,
              (unsigned)cases[i].code);
        if (doc) PD(PDDocClose)(doc);
    }
    CHECK(g_sec.blocksMade == g_sec.blocksFreed, "blocks made %d, freed %d", g_sec.blocksMade, g_sec.blocksFreed);
    return 0;
}

SEC_CHECK(security_handler_errors) {
    if (setup(why, size)) return 1;
    int32_t code = -1;
    /* An error raised inside the handler ends the open and reaches the
       client's frame unchanged; the handler's block is released. */
    g_sec.mode = MODE_RAISE;
    PDDoc doc = open_encrypted("<< /Filter /ClientSec /V 1 >>", "1.4", client_auth, &code);
    CHECK(code == 0x40030077 && doc == NULL, "raising handler: 0x%x", (unsigned)code);
    CHECK(g_sec.blocksMade == g_sec.blocksFreed, "blocks made %d, freed %d", g_sec.blocksMade, g_sec.blocksFreed);
    /* A catalog /Perms naming handlers nobody registered opens. */
    g_sec.mode = MODE_GRANT;
    const char* bodies[4] = {"<< /Type /Catalog /Pages 2 0 R /Perms << /DocMDP 5 0 R /UR3 << >> >> >>", kBodies[1],
                             kBodies[2], "<< /Filter /ClientSec /V 1 >>"};
    char name[96];
    CHECK(pd_write_pdf(name, sizeof name, "sec-perms", "1.7", bodies, 4, "/Root 1 0 R /Encrypt 4 0 R") == 0,
          "write");
    doc = pd_open(&g_pd, name, 0, &code);
    remove(name);
    CHECK(code == 0 && doc != NULL, "/Perms with unknown handlers: 0x%x", (unsigned)code);
    PD(PDDocClose)(doc);
    return 0;
}
