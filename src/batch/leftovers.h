// What killed runs leave behind, swept at the start of every run of a batch, whatever the run
// then does: work folders of processes that are gone, and half-written files in the batch
// folder's results and in every output folder of the batch's jobs.
#pragma once

#include <vector>

#include "batch_folder.h"

namespace serinota::batch {

// Never throws: what cannot be removed stays for the next run.
void sweep_leftovers(const BatchFolder& folder, const std::vector<BatchJob>& jobs);

}  // namespace serinota::batch
