#include <QProcess>
#include <QStandardPaths>

#include "core.h"
#include "base/utf8_path.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace serinota {

void open_in_file_manager(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::is_directory(path, ec) ? path : path.parent_path();
#ifdef _WIN32
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
#else
  for (const char* opener : {"xdg-open", "open"}) {
    const QString program = QStandardPaths::findExecutable(QString::fromLatin1(opener));
    if (program.isEmpty()) continue;
    QProcess process;
    process.setProgram(program);
    process.setArguments({QString::fromStdString(path_utf8(target))});
    process.start();
    // The opener's status is of no interest; it is only waited for.
    if (process.waitForStarted(-1)) process.waitForFinished(-1);
    return;
  }
#endif
}

}  // namespace serinota
