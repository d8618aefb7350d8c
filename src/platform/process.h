// What the process needs in place before a run starts.
#pragma once

namespace tarnwick {

/// Makes descriptors 0, 1 and 2 safe to use: each one that is closed gets
/// /dev/null, so that no file the run opens later lands on it (progress
/// lines would otherwise be written into an index or a page). And a write
/// to a pipe nobody reads any more (`tarnwick | head`) becomes a failed
/// write, which the run reports at its end, instead of a signal that ends
/// the run part-way.
void prepare_process();

}  // namespace tarnwick
