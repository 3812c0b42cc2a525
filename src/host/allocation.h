// allocation.h - the library's one source of storage: the heap blocks of
// every array and working store, and the R objects its entry points return.
#ifndef PEMRIX_ALLOCATION_H
#define PEMRIX_ALLOCATION_H

#include <cstddef>

namespace pemrix {

// Every heap block of the library's arrays comes from here. Returns null when
// the block cannot be obtained. A request of zero bytes yields a valid,
// releasable placeholder block.
void *obtain_block(std::size_t bytes);
void release_block(void *block);

namespace testing {
// Makes the k-th call of obtain_block from now on fail (k >= 1); k <= 0 turns
// the injection off. Counting restarts with every call.
void fail_allocation_at(long k);
// The number of obtain_block calls since the last fail_allocation_at.
long allocations_counted();
// Blocks obtained and not yet released, over the whole run.
long blocks_outstanding();
}  // namespace testing

}  // namespace pemrix

#endif
