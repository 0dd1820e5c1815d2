/*
 * Looks up the toolkit's own texts in a fixed table keyed by context and source text, and answers
 * with the Indonesian wording or with a null string. install_indonesian_texts hands one translator
 * to the application, and from then on the toolkit calls translate whenever it needs a text. A
 * null answer makes it go on to other translators and at last to the source text, so a missing
 * entry shows untranslated instead of blank.
 */
#include "indonesian_texts.h"

#include <QCoreApplication>

#include <map>
#include <string_view>
#include <utility>

namespace serinota {
namespace {

// (context, source) -> Indonesian. The sources are the toolkit's, character for character,
// mnemonics included.
const std::map<std::pair<std::string_view, std::string_view>, const char*>& texts() {
  // Built at the first call and kept until the program ends. The keys are views of string
  // literals, which live as long as the program, so nothing is copied; a key made from a temporary
  // string would dangle. Each pair may stand here once, but one source may appear under several
  // contexts, as "Open" does for QPlatformTheme and QFileDialog.
  static const std::map<std::pair<std::string_view, std::string_view>, const char*> table = {
      // Standard buttons of message boxes and dialog button boxes.
      {{"QPlatformTheme", "OK"}, "OK"},
      {{"QPlatformTheme", "&Yes"}, "&Ya"},
      {{"QPlatformTheme", "&No"}, "&Tidak"},
      {{"QPlatformTheme", "Cancel"}, "Batal"},
      {{"QPlatformTheme", "&OK"}, "&OK"},
      {{"QPlatformTheme", "Open"}, "Buka"},
      {{"QPlatformTheme", "Save"}, "Simpan"},
      {{"QPlatformTheme", "Close"}, "Tutup"},
      {{"QPlatformTheme", "Apply"}, "Terapkan"},
      {{"QPlatformTheme", "Yes to &All"}, "Ya untuk &semua"},
      {{"QPlatformTheme", "N&o to All"}, "&Tidak untuk semua"},
      {{"QMessageBox", "Show Details..."}, "Tampilkan rincian..."},
      {{"QMessageBox", "Hide Details..."}, "Sembunyikan rincian..."},
      // File and folder choosers.
      {{"QFileDialog", "Look in:"}, "Lihat di:"},
      {{"QFileDialog", "File &name:"}, "&Nama file:"},
      {{"QFileDialog", "Files of type:"}, "Jenis file:"},
      {{"QFileDialog", "Directory:"}, "Folder:"},
      {{"QFileDialog", "&Open"}, "&Buka"},
      {{"QFileDialog", "&Choose"}, "&Pilih"},
      {{"QFileDialog", "&Save"}, "&Simpan"},
      {{"QFileDialog", "Open"}, "Buka"},
      {{"QFileDialog", "Back"}, "Kembali"},
      {{"QFileDialog", "Forward"}, "Maju"},
      {{"QFileDialog", "Parent Directory"}, "Folder induk"},
      {{"QFileDialog", "Go back"}, "Kembali"},
      {{"QFileDialog", "Go forward"}, "Maju"},
      {{"QFileDialog", "Go to the parent directory"}, "Ke folder induk"},
      {{"QFileDialog", "Create New Folder"}, "Buat folder baru"},
      {{"QFileDialog", "Create a New Folder"}, "Buat folder baru"},
      {{"QFileDialog", "New Folder"}, "Folder Baru"},
      {{"QFileDialog", "&New Folder"}, "Folder &baru"},
      {{"QFileDialog", "List View"}, "Tampilan daftar"},
      {{"QFileDialog", "Change to list view mode"}, "Tampilkan sebagai daftar"},
      {{"QFileDialog", "Detail View"}, "Tampilan rinci"},
      {{"QFileDialog", "Change to detail view mode"}, "Tampilkan rincian"},
      {{"QFileDialog", "Sidebar"}, "Panel samping"},
      {{"QFileDialog", "List of places and bookmarks"}, "Daftar tempat dan penanda"},
      {{"QFileDialog", "Files"}, "File"},
      {{"QFileDialog", "All Files (*)"}, "Semua file (*)"},
      {{"QFileDialog", "Directories"}, "Folder"},
      {{"QFileDialog", "My Computer"}, "Komputer ini"},
      {{"QFileDialog", "Computer"}, "Komputer"},
      {{"QFileDialog", "&Rename"}, "&Ganti nama"},
      {{"QFileDialog", "&Delete"}, "&Hapus"},
      {{"QFileDialog", "Show &hidden files"}, "Tampilkan file &tersembunyi"},
      {{"QFileDialog", "Recent Places"}, "Tempat terakhir"},
      {{"QFileDialog", "Find Directory"}, "Cari folder"},
      {{"QFileDialog", "Are you sure you want to delete '%1'?"}, "Yakin ingin menghapus '%1'?"},
      {{"QFileDialog", "%1\nDirectory not found.\nPlease verify the correct directory name was given."},
       "%1\nFolder tidak ditemukan.\nPeriksa kembali nama foldernya."},
      {{"QFileDialog", "%1\nFile not found.\nPlease verify the correct file name was given."},
       "%1\nFile tidak ditemukan.\nPeriksa kembali nama filenya."},
      {{"QFileSystemModel", "Name"}, "Nama"},
      {{"QFileSystemModel", "Size"}, "Ukuran"},
      {{"QFileSystemModel", "Type"}, "Jenis"},
      {{"QFileSystemModel", "Kind"}, "Jenis"},
      {{"QFileSystemModel", "Date Modified"}, "Tanggal diubah"},
      {{"QFileSystemModel", "My Computer"}, "Komputer ini"},
      {{"QFileSystemModel", "Computer"}, "Komputer"},
      {{"QFileSystemModel", "%1 bytes"}, "%1 byte"},
      {{"QFileSystemModel", "%1 KB"}, "%1 KB"},
      {{"QFileSystemModel", "%1 MB"}, "%1 MB"},
      {{"QFileSystemModel", "%1 GB"}, "%1 GB"},
      {{"QFileSystemModel", "Folder"}, "Folder"},
      {{"QFileIconProvider", "Folder"}, "Folder"},
      {{"QFileIconProvider", "Drive"}, "Drive"},
      {{"QFileIconProvider", "File"}, "File"},
      {{"QFileIconProvider", "File Folder"}, "Folder"},
      {{"QFileIconProvider", "%1 File"}, "File %1"},
      // The menu of text fields.
      {{"QLineEdit", "&Undo"}, "&Urungkan"},
      {{"QLineEdit", "&Redo"}, "U&langi"},
      {{"QLineEdit", "Cu&t"}, "Po&tong"},
      {{"QLineEdit", "&Copy"}, "&Salin"},
      {{"QLineEdit", "&Paste"}, "&Tempel"},
      {{"QLineEdit", "Delete"}, "Hapus"},
      {{"QLineEdit", "Select All"}, "Pilih semua"},
      {{"QWidgetTextControl", "&Copy"}, "&Salin"},
      {{"QWidgetTextControl", "Copy &Link Location"}, "Salin &alamat tautan"},
      {{"QWidgetTextControl", "Select All"}, "Pilih semua"},
  };
  return table;
}

}  // namespace

// The disambiguation and the count are ignored, so a text has one wording for every number.
// Placeholders such as %1 are returned as they stand for the toolkit to fill in, and so must be
// kept in the Indonesian text.
QString IndonesianTexts::translate(const char* context, const char* source, const char*, int) const {
  // A string_view cannot be made from a null pointer, so this test has to come before the lookup.
  if (!context || !source) return {};
  // Compares characters, not pointers, and needs an exact match: "&Open" under QFileDialog gives
  // "&Buka" and "Open" gives "Buka", while "open" finds nothing.
  const auto it = texts().find({context, source});
  // QString() is null, not merely empty; the toolkit takes a non-null empty string as a
  // translation and would show a blank.
  return it == texts().end() ? QString() : QString::fromUtf8(it->second);
}

void install_indonesian_texts() {
  static IndonesianTexts* installed = nullptr;
  // Further calls do nothing. A call before the application object exists also does nothing and
  // leaves installed null, so a later call can still do the work.
  if (installed || !QCoreApplication::instance()) return;
  // The application is the parent and deletes the translator; the static pointer merely remembers
  // that it was made.
  installed = new IndonesianTexts(QCoreApplication::instance());
  // Texts already fetched do not change by themselves, so this belongs before the first dialogs
  // are built.
  QCoreApplication::installTranslator(installed);
}

}  // namespace serinota
