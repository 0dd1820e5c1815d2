// What the program installs per user on request, beside an installation that is never
// modified: a newer video extractor, NVIDIA's GPU libraries. Each kind has a root folder with a
// folder per installation and a small file naming the one in use.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QLockFile;

namespace serinota {

// How a kind's failures are worded.
struct ComponentWords {
  std::string subject;      // "Pengekstrak video": what cannot be switched or undone
  std::string update_of;    // "pengekstrak video": "Folder untuk pembaruan {update_of}"
  std::string busy;         // another change of this kind runs
  std::string undo_failed;  // "tidak dapat dikembalikan ke versi bawaan"
};

class ComponentStore {
 public:
  // The video extractor: ~/.local/share/serinota/extractor (XDG_DATA_HOME when set),
  // %LOCALAPPDATA%\Serinota\extractor.
  static ComponentStore extractor();
  // NVIDIA's libraries: ~/.local/share/serinota/gpu, %LOCALAPPDATA%\Serinota\gpu.
  static ComponentStore gpu();

  std::filesystem::path root() const;
  // The folder in use, when there is one and it is still there.
  std::optional<std::filesystem::path> active() const;
  // A new empty folder under the root for an installation to fill. Throws DetailedError.
  std::filesystem::path new_staging_folder() const;
  // Moves a filled staging folder to its final name ("{prefix}{version}-…") and makes it the one
  // in use, atomically: a run that starts meanwhile sees either the old folder or the new one.
  std::filesystem::path activate(const std::filesystem::path& staging, const std::string& version) const;
  // Nothing of this kind in use any more.
  void deactivate() const;
  // Removes what no run uses: staging folders left by an installation that was killed, and every
  // folder but the one in use and, with `keep_previous`, the one before it (a run that started
  // before the switch may still read it). A leased folder, or one whose files are open (Windows
  // locks them), stays for next time.
  void tidy(bool keep_previous = true) const;

  // Keeps `folder` from tidy() while the object lives, as long as a run reads it (a second update
  // during a long run must not remove the folder the run's extractor imports from): a file of
  // this process in the folder's ".leases". A lease whose process is gone counts for nothing.
  class Lease {
   public:
    explicit Lease(const std::filesystem::path& folder);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

   private:
    std::filesystem::path file_;
  };

  // A new staging folder that goes, with whatever was put into it, unless it is kept (activated).
  class Staging {
   public:
    explicit Staging(const ComponentStore& store) : path(store.new_staging_folder()) {}
    ~Staging();
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    const std::filesystem::path path;
    bool kept = false;
  };

  // One change of a kind at a time per user; stale only when its process is gone. Throws
  // DetailedError with the kind's busy sentence while another process holds it, or with the reason
  // its lock file cannot be made (a full disk, a read-only folder).
  class Lock {
   public:
    explicit Lock(const ComponentStore& store);
    ~Lock();

   private:
    std::unique_ptr<QLockFile> lock_;
  };

 private:
  ComponentStore(std::string folder, std::string prefix, ComponentWords words)
      : folder_(std::move(folder)), prefix_(std::move(prefix)), words_(std::move(words)) {}
  std::filesystem::path folder_of_root() const;

  std::string folder_;
  std::string prefix_;
  ComponentWords words_;
};

}  // namespace serinota
