/*
 * Hands the pending jobs to Slurm as one job array whose task numbers are the job indices. The
 * script text makes each task call this program with its own number, the argument list describes
 * the array, and the submission runs sbatch and returns the id it prints. Nothing here writes the
 * script to disk, so it must be in place before submitting.
 */
#include "slurm_submit.h"

#include <QStandardPaths>
#include <QString>

#include "batch_job.h"
#include "platform/child_process.h"

namespace serinota::batch {
namespace {

// A word for the POSIX shell, whatever it holds.
std::string shell_word(const std::string& value) {
  std::string out = "'";
  // A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
  // escaped quote and opens it again.
  for (char c : value) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Slurm reads "%" in file names as a pattern.
std::string literal_for_slurm(const std::string& value) {
  std::string out;
  for (char c : value) out += c == '%' ? std::string("%%") : std::string(1, c);
  return out;
}

}  // namespace

std::string array_ranges(const std::vector<int>& indices, int parallel) {
  std::string ranges;
  for (size_t i = 0; i < indices.size();) {
    // Grows a run while the next index is one higher: 0, 1, 2, 5, 7, 8 with parallel 4 gives
    // "0-2,5,7-8%4". Indices should be ascending, or runs are split into more pieces.
    size_t j = i;
    while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) ++j;
    if (!ranges.empty()) ranges.push_back(',');
    ranges.append(std::to_string(indices[i]));
    if (j > i) ranges.append(1, '-').append(std::to_string(indices[j]));
    i = j + 1;
  }
  // Zero or less leaves the limit out.
  if (parallel > 0) ranges.append(1, '%').append(std::to_string(parallel));
  return ranges;
}

std::string slurm_script(const std::filesystem::path& program, const std::filesystem::path& folder) {
  return "#!/bin/sh\n"
         "# Written by serinota-batch: one task runs the job whose index Slurm gives it.\n"
         "exec " +
         shell_word(path_utf8(program)) + " run " + shell_word(path_utf8(folder)) +
         " --index-from SLURM_ARRAY_TASK_ID\n";
}

std::vector<std::string> sbatch_arguments(const std::filesystem::path& folder, const std::vector<int>& pending,
                                          int parallel, const std::vector<std::string>& extra,
                                          const std::filesystem::path& script) {
  // Only the folder's part is made literal: our own "%A_%a" stays a pattern.
  std::vector<std::string> arguments = {"--parsable", "--job-name=serinota-batch",
                                        "--array=" + array_ranges(pending, parallel),
                                        "--output=" + literal_for_slurm(path_utf8(folder)) + "/logs/slurm-%A_%a.out"};
  // These must precede the script, because sbatch passes whatever follows its name to the script
  // itself.
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back(path_utf8(script));
  return arguments;
}

std::string submit_with_sbatch(const std::vector<std::string>& arguments) {
  const QString sbatch = QStandardPaths::findExecutable(QStringLiteral("sbatch"));
  if (sbatch.isEmpty())
    throw BatchInputError(
        "Perintah sbatch tidak ditemukan. Jalankan perintah ini di komputer yang terhubung ke Slurm.");
  platform::ChildProcess child(utf8_path(sbatch.toStdString()), arguments);
  child.start();
  std::string id;
  // With --parsable the id may be followed by a cluster name, so "1234;alpha" gives "1234".
  // Reading goes on after the id is found, to take in the rest of the output before waiting.
  while (std::optional<std::string> line = child.read_line())
    if (id.empty() && !line->empty()) id = line->substr(0, line->find(';'));
  const platform::ChildProcess::Ending ending = child.wait();
  if (ending.kind != platform::ChildProcess::Ending::Kind::exited || ending.code != 0 || id.empty())
    throw BatchInputError("Slurm menolak batch ini: " + child.last_error_line());
  return id;
}

}  // namespace serinota::batch
