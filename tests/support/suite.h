// A GoogleTest base for suites that need registered modules: the suite runs
// in a fresh registry of its own, in a temporary folder that lives until the
// suite ends.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "tests/support/testsupport.h"

namespace qx::test {

class RegisteredSuite : public ::testing::Test {
 protected:
  // Call first in the derived SetUpTestSuite: makes dir_, points the
  // registry there and registers each module ("QXZipUnzip", ...). On a
  // failure the suite's tests fail; check HasFatalFailure() before going on.
  static void SetUpRegistry(std::initializer_list<const char*> modules) {
    dir_ = new TempDir;
    UseFreshRegistry(*dir_);
    for (const char* m : modules) ASSERT_EQ(RegisterModule(m), 0) << m;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static inline TempDir* dir_ = nullptr;
};

}  // namespace qx::test
