// Who runs a job now: a claim file per job in the batch folder, so that two runners of one batch
// (two terminals, a local run beside a cluster's array) never run the same job at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "batch_folder.h"

namespace serinota::batch {

// A claim of another computer counts as abandoned once it has not been renewed for this long.
inline constexpr std::chrono::minutes kClaimLifetime{10};

struct ClaimHolder {
  enum class State { none, here, elsewhere, abandoned };
  State state = State::none;
  std::string host;  // of a claim that exists
  long long pid = 0;
};

// "HOST (proses PID)": a runner as people read it.
std::string runner_name(const ClaimHolder& holder);

// Who holds job `index`, as `status` tells it: a live process of this computer ("here"), a claim
// of another computer renewed lately ("elsewhere"), or a claim whose runner is gone ("abandoned").
ClaimHolder claim_holder(const BatchFolder& folder, int index);

// A job claimed by this process until the object goes; renewed in the background meanwhile.
// Each claim carries a token of its own: a runner that was paused (a closed lid, a stopped job)
// and whose claim another runner took over meanwhile finds another token there, and neither
// renews nor removes what is no longer its claim.
class JobClaim {
 public:
  // The job's claim, or nullptr when a live runner holds it (then `holder` says who). A claim
  // of another computer is taken over only when abandoned, or at once with `take_over`.
  // Throws std::system_error when the claim folder cannot be written.
  static std::unique_ptr<JobClaim> take(const BatchFolder& folder, int index, bool take_over, ClaimHolder& holder);
  ~JobClaim();

  // Who holds the job now ("HOST (proses PID)", or "proses lain" when no claim is left) once this
  // claim is no longer on disk: taken over, or removed by hand. nullopt while it is still this
  // one. Read anew each time.
  std::optional<std::string> taken_by() const;

  JobClaim(const JobClaim&) = delete;
  JobClaim& operator=(const JobClaim&) = delete;

 private:
  struct Held;
  explicit JobClaim(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

}  // namespace serinota::batch
