/*
 * Turns each C check of the Cos interface into a test of its own, so that a failure is reported
 * under that check's name and the others still run. The checks are split into two suites, one of
 * them for containers.
 */
#include <gtest/gtest.h>

#include "cos_checks.h"

// The check gets the buffer and its size, and its reason must fit in 256 bytes with the
// terminator. The buffer starts empty, so a check that fails without writing a reason still prints
// a valid string.
#define COS_CLIENT_CHECK(suite, name, fn)         \
    TEST(suite, name) {                           \
        char why[256] = "";                       \
        EXPECT_EQ(0, fn(why, sizeof why)) << why; \
    }

// The arguments are the suite, the test's name and the C function.
COS_CLIENT_CHECK(ClientCos, TableByNameAndVersion, cos_table_by_name_and_version)
COS_CLIENT_CHECK(ClientCos, ThreadsShareOneTable, cos_threads_share_one_table)
COS_CLIENT_CHECK(ClientCos, GoldenHandles, cos_golden_handles)
COS_CLIENT_CHECK(ClientCos, NumberValues, cos_number_values)
COS_CLIENT_CHECK(ClientCos, Names, cos_names)
COS_CLIENT_CHECK(ClientCos, SlotReuseAndStampRetirement, cos_slot_reuse_and_stamp_retirement)
COS_CLIENT_CHECK(ClientCos, DocumentLimitAndRoundRobin, cos_document_limit_and_round_robin)
COS_CLIENT_CHECK(ClientCos, BudgetSetter, cos_budget_setter)
COS_CLIENT_CHECK(ClientCos, Documents, cos_documents)
COS_CLIENT_CHECK(ClientCos, ExtensionLevels, cos_extension_levels)
COS_CLIENT_CHECK(ClientCosContainers, Arrays, cos_arrays)
COS_CLIENT_CHECK(ClientCosContainers, Dictionaries, cos_dictionaries)
COS_CLIENT_CHECK(ClientCosContainers, WeakMarks, cos_weak_marks)
COS_CLIENT_CHECK(ClientCosContainers, AcquireBlocksDestroy, cos_acquire_blocks_destroy)
COS_CLIENT_CHECK(ClientCosContainers, DestroyFreesDirectChildren, cos_destroy_frees_direct_children)
COS_CLIENT_CHECK(ClientCosContainers, EnumerationOverSnapshot, cos_enumeration_over_snapshot)
COS_CLIENT_CHECK(ClientCosContainers, CloseDuringEnumerationRefused, cos_close_during_enumeration_refused)
COS_CLIENT_CHECK(ClientCosContainers, ContainerCannotHoldItself, cos_container_cannot_hold_itself)
COS_CLIENT_CHECK(ClientCosContainers, RefusedReplacementKeepsOldElement, cos_refused_replacement_keeps_old_element)
COS_CLIENT_CHECK(ClientCosContainers, StringsAndPlaces, cos_strings_and_places)
