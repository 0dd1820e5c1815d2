#include "job_claim.h"

#include <QCoreApplication>
#include <QSysInfo>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "base/file.h"
#include "base/local_time.h"
#include "base/text_file.h"
#include "json_fields.h"

namespace serinota::batch {
namespace {

using Json = nlohmann::ordered_json;

// Often enough that a claim never looks abandoned while its job runs.
constexpr std::chrono::seconds kRenewEvery{60};

std::filesystem::path claim_file(const BatchFolder& folder, int index) {
  char name[32];
  std::snprintf(name, sizeof name, "job-%05d.claim", index);
  return folder.root() / "claims" / name;
}

std::string this_host() { return QSysInfo::machineHostName().toStdString(); }

std::optional<std::string> read_claim(const std::filesystem::path& path) {
  std::error_code error;
  return files::read_whole(path, error);
}

// Who a claim's text names and whether that runner still holds it.
ClaimHolder judge(const std::filesystem::path& path, const std::string& text) {
  ClaimHolder holder;
  const Json claim = Json::parse(text, nullptr, false);
  holder.host = json_fields::text(claim, "host").value_or("");
  holder.pid = static_cast<long long>(json_fields::number(claim, "pid").value_or(0));
  if (holder.host == this_host() && holder.pid > 0) {
    // The same process: the same id and the same start (an id is given again after a while).
    const std::string mark = files::process_start_mark(static_cast<unsigned long>(holder.pid));
    const std::string claimed = json_fields::text(claim, "process_start").value_or("");
    const bool runs = files::process_runs(static_cast<unsigned long>(holder.pid)) &&
                      (mark.empty() || claimed.empty() || mark == claimed);
    holder.state = runs ? ClaimHolder::State::here : ClaimHolder::State::abandoned;
    return holder;
  }
  // Another computer's (or a claim being written: no host yet): alive while it is renewed.
  std::error_code ec;
  const auto renewed = std::filesystem::last_write_time(path, ec);
  if (ec) return ClaimHolder{};  // released meanwhile
  const auto age = std::filesystem::file_time_type::clock::now() - renewed;
  holder.state = age > kClaimLifetime ? ClaimHolder::State::abandoned : ClaimHolder::State::elsewhere;
  return holder;
}

// A random token that tells one taking of a claim from every other.
std::string new_token() {
  std::random_device random;
  char text[33];
  std::snprintf(text, sizeof text, "%08x%08x%08x%08x", random(), random(), random(), random());
  return text;
}

// Moves a claim out of the way, unless another runner replaced it meanwhile.
void remove_unless_replaced(const std::filesystem::path& path, const std::string& judged) {
  const std::filesystem::path aside = files::temporary_sibling(path);
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);  // of two runners, one moves it
  if (ec) return;
  if (read_claim(aside) != judged) {
    // A fresh claim arrived between the reading and the move: it goes back.
    try {
      files::write_file_atomically(path, *read_claim(aside), files::Existing::keep);
    } catch (const std::exception&) {
    }
  }
  std::filesystem::remove(aside, ec);
}

}  // namespace

std::string runner_name(const ClaimHolder& holder) {
  return holder.host + " (proses " + std::to_string(holder.pid) + ")";
}

ClaimHolder claim_holder(const BatchFolder& folder, int index) {
  const std::filesystem::path path = claim_file(folder, index);
  const std::optional<std::string> text = read_claim(path);
  return text ? judge(path, *text) : ClaimHolder{};
}

struct JobClaim::Held {
  std::filesystem::path path;
  std::string text;  // as written, with its token
  bool still_mine() const { return read_claim(path) == text; }
  std::mutex mutex;
  std::condition_variable wake;
  bool ending = false;
  std::thread renewer;
};

std::unique_ptr<JobClaim> JobClaim::take(const BatchFolder& folder, int index, bool take_over, ClaimHolder& holder) {
  const std::filesystem::path path = claim_file(folder, index);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) throw std::system_error(ec);
  const auto pid = static_cast<unsigned long>(QCoreApplication::applicationPid());
  const std::string mine = Json{{"host", this_host()},
                                {"pid", pid},
                                {"process_start", files::process_start_mark(pid)},
                                {"claimed", local_now_text("%Y-%m-%dT%H:%M:%S")},
                                {"token", new_token()}}
                               .dump(2) +
                           "\n";
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      files::write_file_atomically(path, mine, files::Existing::keep);  // fails when the name exists
      auto held = std::make_unique<Held>();
      held->path = path;
      held->text = mine;
      Held* state = held.get();
      state->renewer = std::thread([state] {
        std::unique_lock<std::mutex> guard(state->mutex);
        while (!state->wake.wait_for(guard, kRenewEvery, [state] { return state->ending; })) {
          // Renewing another runner's claim would keep it alive after that runner is gone.
          if (!state->still_mine()) return;
          std::error_code ignored;  // a claim that cannot be renewed only looks older to other computers
          std::filesystem::last_write_time(state->path, std::filesystem::file_time_type::clock::now(), ignored);
        }
      });
      return std::unique_ptr<JobClaim>(new JobClaim(std::move(held)));
    } catch (const files::NameTakenError&) {
    } catch (const std::exception&) {
      const std::error_code reason = files::folder_write_error(path.parent_path());
      throw std::system_error(reason ? reason : std::make_error_code(std::errc::io_error));
    }
    const std::optional<std::string> text = read_claim(path);
    if (!text) continue;  // released meanwhile
    holder = judge(path, *text);
    const bool free =
        holder.state == ClaimHolder::State::abandoned || (take_over && holder.state == ClaimHolder::State::elsewhere);
    if (!free) return nullptr;
    remove_unless_replaced(path, *text);
  }
  return nullptr;  // others kept taking it at the same moment: theirs
}

JobClaim::JobClaim(std::unique_ptr<Held> held) : held_(std::move(held)) {}

JobClaim::~JobClaim() {
  {
    const std::lock_guard<std::mutex> guard(held_->mutex);
    held_->ending = true;
  }
  held_->wake.notify_all();
  held_->renewer.join();
  if (held_->still_mine()) remove_unless_replaced(held_->path, held_->text);  // put back if it became another's
}

std::optional<std::string> JobClaim::taken_by() const {
  const std::optional<std::string> text = read_claim(held_->path);
  if (text == held_->text) return std::nullopt;
  const ClaimHolder holder = text ? judge(held_->path, *text) : ClaimHolder{};
  return holder.host.empty() ? "proses lain" : runner_name(holder);
}

}  // namespace serinota::batch
