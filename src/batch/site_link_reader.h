// How a preparation asks the sites about its links: through extractor hosts of its own, each
// polite to every site, as many at once as one site allows.
#pragma once

#include "batch_folder.h"
#include "job_list.h"

namespace serinota::batch {

// `log` hears where the asking is, a line every few seconds.
LinkReader site_link_reader(const Politeness& politeness, const LogCallback& log);

}  // namespace serinota::batch
