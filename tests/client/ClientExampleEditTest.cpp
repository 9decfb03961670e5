/*
 * Runs the two example-edit checks as the ClientExampleEdit suite.
 */
#include "ClientCheck.h"
#include "example_edit_checks.h"

CLIENT_CHECK(ClientExampleEdit, CorpusPages, example_edit_corpus_pages)
CLIENT_CHECK(ClientExampleEdit, Refusals, example_edit_refusals)
