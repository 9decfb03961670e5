/*
 * Runs the single document lifecycle check as the ClientPDEDocs suite.
 */
#include "ClientCheck.h"
#include "pde_docs_checks.h"

CLIENT_CHECK(ClientPDEDocs, Lifecycle, pde_docs_lifecycle)
