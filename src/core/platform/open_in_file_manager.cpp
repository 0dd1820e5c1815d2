/*
 * Shows a folder in the system's file manager, through the Windows shell or through an opener
 * program elsewhere, and throws std::runtime_error with a message for the user when that cannot be
 * started.
 */
#include <QProcess>
#include <QStandardPaths>

#include <stdexcept>

#include "desktop.h"
#include "base/utf8_path.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace serinota {

void open_in_file_manager(const std::filesystem::path& path) {
  std::error_code ec;
  // A file gives its parent folder. So does a path that cannot be examined, since the error goes
  // into ec instead of being thrown.
  const std::filesystem::path target = std::filesystem::is_directory(path, ec) ? path : path.parent_path();
#ifdef _WIN32
  const auto result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success as a value above 32.
  if (result <= 32)
    throw std::runtime_error("Windows tidak dapat membuka folder ini (kode " + std::to_string(GetLastError()) + ").");
#else
  // An opener that is not installed is passed over, but one that is found and fails to start ends
  // the search with an error.
  for (const char* opener : {"xdg-open", "open"}) {
    const QString program = QStandardPaths::findExecutable(QString::fromLatin1(opener));
    if (program.isEmpty()) continue;
    // Started and left alone: some openers stay until the file manager closes, and the window
    // must never wait for them.
    QProcess process;
    process.setProgram(program);
    process.setArguments({QString::fromStdString(path_utf8(target))});
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached())
      throw std::runtime_error("Program pembuka folder (" + std::string(opener) +
                               ") tidak dapat dijalankan: " + process.errorString().toStdString());
    return;
  }
  throw std::runtime_error("Tidak ada program pembuka folder (xdg-open) di komputer ini.");
#endif
}

}  // namespace serinota
