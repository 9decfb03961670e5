/*
 * Runs the C checks of copying as separate tests, from scalars to failed copies, and shows a
 * check's own reason when it fails.
 */
#include "ClientCheck.h"
#include "copy_checks.h"

CLIENT_CHECK(ClientCopy, Scalars, copy_scalars)
CLIENT_CHECK(ClientCopy, ReferencesByFlagAndTarget, copy_references_by_flag_and_target)
CLIENT_CHECK(ClientCopy, SharingAndSelfReferences, copy_sharing_and_self_references)
CLIENT_CHECK(ClientCopy, ArraysDictionariesStreams, copy_arrays_dictionaries_streams)
CLIENT_CHECK(ClientCopy, BadArguments, copy_bad_arguments)
CLIENT_CHECK(ClientCopy, FailedCopyLeavesTheTargetAsItWas, copy_failure_leaves_target)
