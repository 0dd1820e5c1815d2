#include "command_line.h"

#include <charconv>
#include <map>

namespace serinota::batch {
namespace {

using Json = nlohmann::ordered_json;

int whole_number(const std::string& flag, const std::string& text, int least) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < least)
    throw BatchInputError(flag + " memerlukan bilangan bulat " + (least > 0 ? "positif" : "tidak negatif") +
                          ", bukan \"" + text + "\".");
  return value;
}

// Flags that set a run setting: their name, and the value they take (none: a yes/no flag).
struct SettingFlag {
  const char* setting;
  std::optional<bool> fixed;  // yes/no flags set this; others take the next argument
};
const std::map<std::string, SettingFlag>& setting_flags() {
  static const std::map<std::string, SettingFlag> flags = {
      {"--output", {"output", std::nullopt}},
      {"--language", {"language", std::nullopt}},
      {"--model", {"model", std::nullopt}},
      {"--device", {"device", std::nullopt}},
      {"--cookies", {"cookies", std::nullopt}},
      {"--ai-model", {"ai_model", std::nullopt}},
      {"--prefer-subtitle", {"prefer_subtitle", true}},
      {"--no-prefer-subtitle", {"prefer_subtitle", false}},
      {"--srt", {"srt", true}},
      {"--no-srt", {"srt", false}},
      {"--raw-text", {"raw_text", true}},
      {"--no-raw-text", {"raw_text", false}},
      {"--ai-polish", {"ai_polish", true}},
      {"--no-ai-polish", {"ai_polish", false}},
  };
  return flags;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine line;
  if (arguments.empty()) throw BatchInputError("Perintah tidak diberikan.\n\n" + usage_text());
  line.command = arguments[0];
  if (line.command == "-h" || line.command == "--help") line.command = "help";
  if (line.command == "--version") line.command = "version";
  static const std::vector<std::string> commands = {"run",   "prepare",          "status",  "prefetch",
                                                    "slurm", "update-extractor", "version", "help"};
  if (std::find(commands.begin(), commands.end(), line.command) == commands.end())
    throw BatchInputError("Perintah tidak dikenal: \"" + line.command + "\".\n\n" + usage_text());

  std::vector<std::string> positional;
  for (size_t i = 1; i < arguments.size(); ++i) {
    std::string flag = arguments[i];
    std::optional<std::string> value;
    if (flag == "--" && line.command == "slurm") {
      line.sbatch_options.assign(arguments.begin() + static_cast<long>(i) + 1, arguments.end());
      break;
    }
    if (flag.rfind("--", 0) != 0) {
      positional.push_back(flag);
      continue;
    }
    if (const size_t equals = flag.find('='); equals != std::string::npos) {
      value = flag.substr(equals + 1);
      flag = flag.substr(0, equals);
    }
    auto take = [&]() -> std::string {
      if (value) return *value;
      if (i + 1 >= arguments.size()) throw BatchInputError(flag + " memerlukan nilai.");
      return arguments[++i];
    };
    auto plain = [&] {
      if (value) throw BatchInputError(flag + " tidak menerima nilai.");
    };
    if (const auto setting = setting_flags().find(flag); setting != setting_flags().end()) {
      if (setting->second.fixed) {
        plain();
        line.settings[setting->second.setting] = *setting->second.fixed;
      } else {
        line.settings[setting->second.setting] = take();
      }
    } else if (flag == "--input") {
      line.input = utf8_path(take());
    } else if (flag == "--workers") {
      line.workers = whole_number(flag, take(), 1);
    } else if (flag == "--index") {
      line.index.index = take();
    } else if (flag == "--index-from") {
      line.index.variable = take();
    } else if (flag == "--index-offset") {
      line.index.offset = whole_number(flag, take(), 0);
    } else if (flag == "--site-requests") {
      if (!line.politeness) line.politeness = Politeness{};
      line.politeness->site_requests = whole_number(flag, take(), 1);
    } else if (flag == "--retry-wait") {
      if (!line.politeness) line.politeness = Politeness{};
      line.politeness->retry_wait_seconds = whole_number(flag, take(), 0);
    } else if (flag == "--parallel") {
      line.parallel = whole_number(flag, take(), 1);
    } else if (flag == "--json") {
      plain();
      line.json = true;
    } else if (flag == "--worker") {
      plain();
      line.worker = true;
    } else if (flag == "--take-over" && line.command == "run") {
      plain();
      line.take_over = true;
    } else if (flag == "--restore" && line.command == "update-extractor") {
      plain();
      line.restore = true;
    } else if (flag == "--help") {
      line.command = "help";
    } else if (flag == "--api-key" || flag == "--openai-api-key") {
      throw BatchInputError(
          "API key tidak diterima dari baris perintah (terlihat oleh pengguna lain); isi variabel "
          "lingkungan OPENAI_API_KEY.");
    } else {
      throw BatchInputError("Pilihan tidak dikenal: " + flag + ".");
    }
  }

  if (line.command == "help") return line;
  if (line.command == "version" || line.command == "update-extractor") {
    if (!positional.empty() || !line.settings.empty() || line.input || line.workers || line.index.index ||
        line.index.variable || line.politeness || line.json)
      throw BatchInputError(line.command == "version" ? "--version tidak menerima argumen lain."
                                                      : "update-extractor hanya menerima --restore.");
    return line;
  }
  if (line.command == "prefetch") {
    if (!positional.empty()) throw BatchInputError("prefetch tidak menerima argumen \"" + positional[0] + "\".");
    if (!line.settings.contains("model")) throw BatchInputError("prefetch memerlukan --model NAMA.");
    return line;
  }
  if (positional.size() != 1)
    throw BatchInputError(line.command + " memerlukan tepat satu folder batch" +
                          (positional.empty() ? "." : ", bukan " + std::to_string(positional.size()) + "."));
  line.folder = std::filesystem::absolute(utf8_path(positional[0])).lexically_normal();
  if (line.command != "prefetch" && !line.input && (!line.settings.empty() || line.politeness))
    throw BatchInputError("Pengaturan tugas hanya berlaku bersama --input (saat batch disiapkan).");
  if (line.command == "prepare" && !line.input) throw BatchInputError("prepare memerlukan --input DAFTAR.");
  if ((line.command == "status" || line.command == "prepare") &&
      (line.workers || line.index.index || line.index.variable))
    throw BatchInputError(line.command + " tidak menjalankan tugas: --workers dan --index tidak berlaku.");
  if (line.command == "status" && (line.input || line.workers || line.index.index || line.index.variable))
    throw BatchInputError("status hanya menerima folder batch dan --json.");
  if (line.worker && !line.index.index) throw BatchInputError("--worker memerlukan --index.");
  if (line.workers && (line.index.index || line.index.variable))
    throw BatchInputError("--workers tidak dapat dipakai bersama --index atau --index-from.");
  return line;
}

std::string usage_text() {
  return R"(Pemakaian:
  serinota-batch run FOLDER --input DAFTAR [pengaturan] [--workers N]
  serinota-batch run FOLDER [--workers N]            menjalankan lagi yang belum selesai
  serinota-batch run FOLDER --index I                hanya tugas I
  serinota-batch run FOLDER --index-from VAR [--index-offset 1]
  serinota-batch run FOLDER --take-over [...]        mengambil alih tugas yang dipegang komputer lain
  serinota-batch prepare FOLDER --input DAFTAR [pengaturan]   hanya menyiapkan (untuk penjadwal)
  serinota-batch status FOLDER [--json]
  serinota-batch prefetch --model NAMA [--device cpu|cuda|auto]
  serinota-batch slurm FOLDER [--input DAFTAR] [pengaturan] [--parallel P] [-- opsi sbatch]
  serinota-batch update-extractor            memperbarui pengekstrak video (yt-dlp) untuk pengguna ini
  serinota-batch update-extractor --restore  kembali ke pengekstrak bawaan instalasi
  serinota-batch --version                   versi program dan pengekstrak video

DAFTAR: satu tautan atau file per baris (baris kosong dan baris "#" dilewati), atau baris JSON
  {"url": "..."} / {"file": "..."} dengan pengaturannya sendiri. Daftar putar dan kanal dipecah
  menjadi satu tugas per video.

Pengaturan (seperti di jendela aplikasi):
  --output FOLDER          folder dokumen (bawaan: Documents/Transkrip Video)
  --language KODE          auto, id, en, ms, ar, jv, su
  --model NAMA             tiny, base, small, medium, large-v3, turbo (bawaan: small)
  --device PERANGKAT       auto, cpu, cuda
  --cookies BROWSER        chrome, edge, firefox, brave, opera, vivaldi
  --no-prefer-subtitle     selalu transkripsi audio, abaikan subtitle situs
  --no-srt, --raw-text     file SRT (bawaan: ya) dan teks mentah (bawaan: tidak)
  --ai-polish [--ai-model NAMA]  penyuntingan AI; API key dari variabel OPENAI_API_KEY
  --site-requests K        permintaan serentak ke satu situs dari komputer ini (bawaan: 2)
  --retry-wait DETIK       jeda pertama setelah HTTP 429 (bawaan: 30)

Satu tugas dijalankan oleh satu proses saja: tugas yang sedang dijalankan proses lain (terminal
  lain, penjadwal) dilewati. Tugas yang dipegang komputer lain dianggap terhenti setelah 10 menit
  tanpa kabar, atau segera dengan --take-over.

Kode keluar: 0 semua tugas selesai, 1 ada tugas yang gagal, 2 perintah, daftar atau folder batch
  tidak dapat dipakai (misalnya folder batch tidak dapat ditulis), 3 dibatalkan.
)";
}

}  // namespace serinota::batch
