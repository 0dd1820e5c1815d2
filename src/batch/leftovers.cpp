/*
 * Clears stale work folders from the temporary folder, and stale temporary files from the batch
 * folder, four of its subfolders and the jobs' output folders.
 */
#include "leftovers.h"

#include <QDir>

#include <set>

#include "base/text_file.h"

namespace serinota::batch {

void sweep_leftovers(const BatchFolder& folder, const std::vector<BatchJob>& jobs) {
  files::remove_stale_work_folders(utf8_path(QDir::tempPath().toStdString()), "serinota_");
  files::remove_stale_temporary_files(folder.root());
  for (const char* inside : {"results", "claims", "names", "logs"})
    files::remove_stale_temporary_files(folder.root() / inside);
  // A set, so an output folder that several jobs share is swept once.
  std::set<std::filesystem::path> outputs;
  for (const BatchJob& job : jobs)
    if (!job.removed) outputs.insert(job.options.output_dir);
  for (const std::filesystem::path& output : outputs) files::remove_stale_temporary_files(output);
}

}  // namespace serinota::batch
