// Memory for the segments of columns. Touching fresh memory a page at a
// time costs far more than writing it, so whole 4096-byte blocks are carved
// from 2 MB regions that the kernel is asked to back with huge pages: one
// fault then maps hundreds of segments. A region none of whose blocks is in
// use stays mapped for the blocks to come, up to 64 MB of such regions;
// past that it goes back to the system. Other lengths come from the heap.
#ifndef ENGINE_BLOCKPOOL_H_
#define ENGINE_BLOCKPOOL_H_

#include "values.h"

// Length of the blocks kept in regions.
const int kPooledBlockLength = 4096;

// A block of length uninitialised bytes, owned by the caller until
// DeleteBlock; null when there is no memory. REQUIRES: length > 0.
t4_byte* NewBlock(int length);
// Frees a block made by NewBlock (null: nothing).
void DeleteBlock(t4_byte* block);

// Regions with blocks in use (for tests and checks).
int PooledRegionCount();
// Regions kept mapped with no block in use (for tests and checks).
int KeptRegionCount();

#endif  // ENGINE_BLOCKPOOL_H_
