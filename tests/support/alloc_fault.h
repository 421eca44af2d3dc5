// Allocation failures on demand, for the fault-injection tests.
//
// A test binary that links the object library qx_allocfault gets a
// replacement of the global operator new (every form: plain, array,
// nothrow, aligned) for the whole process, modules included. Unarmed it
// allocates with malloc; armed for the nth call it fails that one call
// as when memory runs out (the throwing forms throw std::bad_alloc, the
// nothrow forms return null) and lets the others through. Global-memory
// blocks have their own hook in qx_memory (qx::memory::FailNthAllocation);
// AllocationFailure arms either. See docs/fault-injection.md.
#pragma once

#include <cstdint>

namespace qx::test {

enum class AllocKind { kNew, kGlobal };

// The nth operator new from now (1: the next) fails; 0 disarms.
void FailNthNew(uint64_t n);
// Whether the armed failure happened since the last FailNthNew.
bool NewFailed();

// Arms the nth allocation of `kind` on construction, disarms on
// destruction; fired() tells whether the failure happened.
class AllocationFailure {
 public:
  AllocationFailure(AllocKind kind, uint64_t n);
  ~AllocationFailure();
  AllocationFailure(const AllocationFailure&) = delete;
  AllocationFailure& operator=(const AllocationFailure&) = delete;
  bool fired() const;

 private:
  AllocKind kind_;
};

// Runs attempt(n) for n = 1, 2, ... until an attempt in which the nth
// allocation of `kind` was never reached (the operation then ran to its
// end without a failure). `attempt` sets up its state, arms an
// AllocationFailure(kind, n) around the operation alone, checks the result
// and returns whether the failure fired. Returns the number of attempts
// that met a failure; stops (returning -1) after `limit` of them.
template <class Attempt>
int ForEachAllocationFailure(Attempt attempt, int limit = 100000) {
  for (int n = 1; n <= limit; ++n)
    if (!attempt(static_cast<uint64_t>(n))) return n - 1;
  return -1;
}

}  // namespace qx::test
