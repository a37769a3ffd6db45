#include "base/threads.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <new>
#include <stdexcept>

namespace normscan {
namespace {

TEST(Threads, AFewStartAndTheCapIsWithinTheRuntime) {
  EXPECT_EQ(threadsStartProblem(1), "");
  EXPECT_EQ(threadsStartProblem(8), "");
  EXPECT_GE(kMaxThreads, 1024);
  EXPECT_LE(kMaxThreads, 4096);
}

// A piece of work that fails on one thread ends the region normally, the
// other pieces done or skipped, and its exception is thrown after it.
TEST(RegionFailure, CarriesTheFirstExceptionOutOfTheRegion) {
  for (const bool badAlloc : {true, false}) {
    SCOPED_TRACE(badAlloc ? "bad_alloc" : "runtime_error");
    RegionFailure failure;
    int done = 0;
#pragma omp parallel for num_threads(4) reduction(+ : done)
    for (int i = 0; i < 64; ++i) {
      if (failure.failed()) continue;
      failure.run([&] {
        if (i == 5) {
          if (badAlloc) throw std::bad_alloc();
          throw std::runtime_error("piece 5");
        }
        ++done;
      });
    }
    EXPECT_TRUE(failure.failed());
    EXPECT_LT(done, 64);
    if (badAlloc) {
      EXPECT_THROW(failure.rethrow(), std::bad_alloc);
    } else {
      EXPECT_THROW(failure.rethrow(), std::runtime_error);
    }
  }
  RegionFailure none;
  none.run([] {});
  EXPECT_FALSE(none.failed());
  EXPECT_NO_THROW(none.rethrow());
}

}  // namespace
}  // namespace normscan
