/*
 * Runs six security handler checks, each as a separate test.
 */
#include <gtest/gtest.h>

#include "security_checks.h"

// Takes a function that returns 0 on success and writes its reason into why otherwise; the size
// goes with the buffer so the check can bound what it writes.
#define SECURITY_CHECK(suite, name, fn)           \
    TEST(suite, name) {                           \
        char why[256] = "";                       \
        EXPECT_EQ(0, fn(why, sizeof why)) << why; \
    }

SECURITY_CHECK(ClientSecurity, Register, security_register)
SECURITY_CHECK(ClientSecurity, GrantedOpen, security_granted_open)
SECURITY_CHECK(ClientSecurity, ClientAuthorisation, security_client_authorisation)
SECURITY_CHECK(ClientSecurity, OtherHandlers, security_other_handlers)
SECURITY_CHECK(ClientSecurity, DictionaryChecks, security_dictionary_checks)
SECURITY_CHECK(ClientSecurity, HandlerErrors, security_handler_errors)
