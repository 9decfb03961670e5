/*
 * Runs the single name-memory check as the ClientNameMemory suite.
 */
#include "ClientCheck.h"

#include "name_memory_checks.h"

CLIENT_CHECK(ClientNameMemory, FileNamesLeaveWithDocuments, cos_file_names_leave_with_documents)
