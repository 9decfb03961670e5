/*
 * Runs the PDModel document checks through a wrapper macro of its own, each as a separate test.
 */
#include <gtest/gtest.h>

#include "pd_documents_checks.h"

// The check returns 0 when it passes; otherwise the text it left in why is printed with the
// failure. The buffer starts empty, so a check that writes nothing still prints a valid string.
#define PD_CLIENT_CHECK(suite, name, fn)          \
    TEST(suite, name) {                           \
        char why[256] = "";                       \
        EXPECT_EQ(0, fn(why, sizeof why)) << why; \
    }

PD_CLIENT_CHECK(ClientPDDocuments, OpenAndShare, pd_documents_open_and_share)
PD_CLIENT_CHECK(ClientPDDocuments, Refusals, pd_documents_refusals)
PD_CLIENT_CHECK(ClientPDDocuments, Versions, pd_documents_versions)
PD_CLIENT_CHECK(ClientPDDocuments, CosLink, pd_documents_cos_link)
PD_CLIENT_CHECK(ClientPDDocuments, FromFile, pd_documents_from_file)
PD_CLIENT_CHECK(ClientPDDocuments, Table, pd_documents_table)
PD_CLIENT_CHECK(ClientPDDocuments, Threads, pd_documents_threads)
PD_CLIENT_CHECK(ClientPDDocuments, ZeroPages, pd_documents_zero_pages)
