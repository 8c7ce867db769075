// The cut-commit harness: after a commit failed part way through on a
// memory store, the images a crash at that instant could leave on disk, and
// the check that each of them opens whole as one state or the other.
#ifndef TESTS_ENGINE_SUPPORT_CUT_COMMIT_H_
#define TESTS_ENGINE_SUPPORT_CUT_COMMIT_H_

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "storage.h"
#include "support/memory_store.h"

// Each way a crash may leave the disk: everything written so far, only
// what was synced, or what was synced plus any one later write.
std::vector<Bytes> CrashImages(const MemoryStore& store);

// Success when every crash image of store opens in mode without damage and
// renders as previous or as wanted (a commit lands whole or not at all).
::testing::AssertionResult EveryCrashImageOpensAs(
    const MemoryStore& store, int mode,
    const std::function<std::string(c4_Storage&)>& render,
    const std::string& previous, const std::string& wanted);

#endif  // TESTS_ENGINE_SUPPORT_CUT_COMMIT_H_
