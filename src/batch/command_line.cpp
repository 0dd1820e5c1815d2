/*
 * Turns the program's arguments into a checked CommandLine. parse_command_line finds the command,
 * read_arguments walks the rest and lets read_flag store each value, and check_arguments then
 * refuses what the command does not accept. Reading knows every flag whatever the command, so that
 * a misplaced flag gets a message of its own instead of being called unknown. Run settings are
 * kept as JSON under their keys, and the flags for them come from the rows of batch_settings.
 * Errors leave as BatchInputError with the sentence to print.
 */
#include "command_line.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "base/utf8_path.h"
#include "batch_job.h"
#include "batch_settings.h"
#include "exit_codes.h"

namespace serinota::batch {

// An exact match. It also answers for the bare "--", which a command lists among its flags to
// accept trailing options.
bool Command::takes(std::string_view flag) const { return std::find(flags.begin(), flags.end(), flag) != flags.end(); }
namespace {

using Json = nlohmann::ordered_json;

int whole_number(const std::string& flag, const std::string& text, int least) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // The whole text must be the number: from_chars skips no blanks, stops at the "x" of "3x" and
  // reports a value too large for int as an error. With least 1, "0" is refused; with least 0 it
  // passes.
  if (text.empty() || error != std::errc() || stop != end || value < least)
    throw BatchInputError(flag + " memerlukan bilangan bulat " + (least > 0 ? "positif" : "tidak negatif") +
                          ", bukan \"" + text + "\".");
  return value;
}

// Flags that set a run setting: its key, and the value a yes/no flag sets (others take the next
// argument). Made from the settings' rows.
struct SettingFlag {
  std::string setting;
  std::optional<bool> fixed;
};
// Built once, on first use. A yes/no row gives two entries, "--srt" with true and "--no-srt" with
// false; a row like "model" gives one without a fixed value.
const std::map<std::string, SettingFlag>& setting_flags() {
  static const std::map<std::string, SettingFlag> flags = [] {
    std::map<std::string, SettingFlag> made;
    for (const Setting& setting : batch_settings()) {
      const std::string key(setting.key);
      if (setting.value_name.empty()) {
        made[setting.flag()] = {key, true};
        made[setting.no_flag()] = {key, false};
      } else {
        made[setting.flag()] = {key, std::nullopt};
      }
    }
    return made;
  }();
  return flags;
}

// The flags besides the run settings: how each is read into the command line.
struct FlagReader {
  const char* flag;
  bool takes_value;
  // `flag` is passed along for error messages; `value` is empty when takes_value is false.
  void (*read)(CommandLine& line, const std::string& flag, const std::string& value);
};

// Creates the defaults on first use, so one flag given leaves the other value at its default. That
// the optional is filled also tells parse_command_line that such a flag was given.
Politeness& politeness_of(CommandLine& line) {
  if (!line.politeness) line.politeness = Politeness{};
  return *line.politeness;
}

// Whether a flag suits the command is not decided here but in check_arguments. The text of --index
// is stored as given, unlike the numbers, which whole_number checks at once.
constexpr FlagReader kFlagReaders[] = {
    {"--input", true, [](CommandLine& line, const std::string&, const std::string& v) { line.input = utf8_path(v); }},
    {"--workers", true,
     [](CommandLine& line, const std::string& f, const std::string& v) { line.workers = whole_number(f, v, 1); }},
    {"--index", true, [](CommandLine& line, const std::string&, const std::string& v) { line.index.index = v; }},
    {"--index-from", true,
     [](CommandLine& line, const std::string&, const std::string& v) { line.index.variable = v; }},
    {"--index-offset", true,
     [](CommandLine& line, const std::string& f, const std::string& v) { line.index.offset = whole_number(f, v, 0); }},
    {"--site-requests", true,
     [](CommandLine& line, const std::string& f, const std::string& v) {
       politeness_of(line).site_requests = whole_number(f, v, 1);
     }},
    {"--retry-wait", true,
     [](CommandLine& line, const std::string& f, const std::string& v) {
       politeness_of(line).retry_wait_seconds = whole_number(f, v, 0);
     }},
    {"--parallel", true,
     [](CommandLine& line, const std::string& f, const std::string& v) { line.parallel = whole_number(f, v, 1); }},
    {"--json", false, [](CommandLine& line, const std::string&, const std::string&) { line.json = true; }},
    {"--worker", false, [](CommandLine& line, const std::string&, const std::string&) { line.worker = true; }},
    {"--take-over", false, [](CommandLine& line, const std::string&, const std::string&) { line.take_over = true; }},
    {"--restore", false, [](CommandLine& line, const std::string&, const std::string&) { line.restore = true; }},
    {"--install", false, [](CommandLine& line, const std::string&, const std::string&) { line.install = true; }},
    {"--remove", false, [](CommandLine& line, const std::string&, const std::string&) { line.remove = true; }},
};

const FlagReader* flag_reader(const std::string& flag) {
  for (const FlagReader& reader : kFlagReaders)
    if (flag == reader.flag) return &reader;
  return nullptr;
}

// What the arguments after the command held besides the flags' values.
struct ReadArguments {
  std::vector<std::string> positional;
  // Kept so that check_arguments can compare them with the command once everything is read.
  std::vector<std::string> flags;  // as given, without their values
  bool settings = false;           // a run setting was among them
};

// Reads one flag (and its value) at `i`, leaving `i` at the last argument it used.
void read_flag(CommandLine& line, const std::vector<std::string>& arguments, size_t& i, ReadArguments& out) {
  std::string flag = arguments[i];
  std::optional<std::string> value;
  // Splits at the first "=", so "--output=a=b" has the value "a=b". "--output=" gives an empty
  // value, which still counts as given.
  if (const size_t equals = flag.find('='); equals != std::string::npos) {
    value = flag.substr(equals + 1);
    flag = flag.substr(0, equals);
  }
  // Takes the text after "=", else the next argument, whatever it looks like: in "--input --json"
  // the second is the path. Advancing `i` keeps the caller from reading that argument again.
  const auto take = [&]() -> std::string {
    if (value) return *value;
    if (i + 1 >= arguments.size()) throw BatchInputError(flag + " memerlukan nilai.");
    return arguments[++i];
  };
  const auto plain = [&] {
    if (value) throw BatchInputError(flag + " tidak menerima nilai.");
  };
  if (flag == "--help") {
    // Only the name changes; the flags that follow are still read, and an unknown one still
    // throws.
    line.command = "help";
  } else if (flag == "--api-key" || flag == "--openai-api-key") {
    throw BatchInputError(
        "API key tidak diterima dari baris perintah (terlihat oleh pengguna lain); isi variabel "
        "lingkungan OPENAI_API_KEY.");
  } else if (const auto setting = setting_flags().find(flag); setting != setting_flags().end()) {
    if (setting->second.fixed) plain();
    // A value from the command line stays a text, so "--speakers 2" stores "2". It is not checked
    // here, and a setting given twice keeps the last value, so "--srt --no-srt" ends as false.
    line.settings[setting->second.setting] = setting->second.fixed ? Json(*setting->second.fixed) : Json(take());
    out.settings = true;
  } else if (const FlagReader* reader = flag_reader(flag)) {
    if (!reader->takes_value) plain();
    reader->read(line, flag, reader->takes_value ? take() : std::string());
  } else {
    throw BatchInputError("Pilihan tidak dikenal: " + flag + ".");
  }
  // Stored without its "=value", since the command's own flags are compared by name.
  out.flags.push_back(flag);
}

ReadArguments read_arguments(const std::vector<std::string>& arguments, const Command& command, CommandLine& line) {
  ReadArguments out;
  // Starts at 1 because the first argument is the command itself.
  for (size_t i = 1; i < arguments.size(); ++i) {
    // Everything after "--" is passed on unread, even texts that look like flags. For a command
    // that does not take it, "--" goes to read_flag and is refused as unknown.
    if (arguments[i] == "--" && command.takes("--")) {
      line.sbatch_options.assign(arguments.begin() + static_cast<long>(i) + 1, arguments.end());
      break;
    }
    // Only two dashes make a flag; "-x" counts as a positional argument.
    if (arguments[i].rfind("--", 0) == 0)
      read_flag(line, arguments, i, out);
    else
      out.positional.push_back(arguments[i]);
  }
  return out;
}

// Why `command` (as the user typed it) refuses an argument that is not its own.
std::string refusal(const Command& command, const std::string& typed, const std::string& argument) {
  static const std::vector<std::string> job_flags = {"--workers", "--index", "--index-from", "--index-offset"};
  const std::string name(command.name);
  // These flags belong to running jobs, so they get a sentence that says so rather than a list of
  // what is accepted.
  if (std::find(job_flags.begin(), job_flags.end(), argument) != job_flags.end())
    return name + " tidak menjalankan tugas: --workers dan --index tidak berlaku.";
  if (command.settings)
    return argument.rfind("--", 0) == 0 ? argument + " tidak berlaku untuk " + name + "."
                                        : name + " tidak menerima argumen \"" + argument + "\".";
  // Builds the list of what the command does accept: with a folder and the flag --json it reads
  // "folder batch dan --json".
  std::string accepted = command.folder ? "folder batch" : "";
  for (std::string_view flag : command.flags) accepted += (accepted.empty() ? "" : " dan ") + std::string(flag);
  // Uses the text as typed, because "-h" and "--version" stand for commands with other names.
  if (accepted.empty()) return typed + " tidak menerima argumen lain.";
  return name + " hanya menerima " + accepted + ".";
}

void check_arguments(const Command& command, const std::string& typed, const ReadArguments& read) {
  for (const std::string& flag : read.flags) {
    // Run settings are allowed or refused as a group by the command's `settings`; every other flag
    // must be in its own list.
    const bool setting = setting_flags().contains(flag);
    if (setting ? !command.settings : !command.takes(flag)) throw BatchInputError(refusal(command, typed, flag));
  }
  if (!command.folder && !read.positional.empty()) throw BatchInputError(refusal(command, typed, read.positional[0]));
  // More than one positional argument is refused as well as none, and the message then gives the
  // count.
  if (command.folder && read.positional.size() != 1)
    throw BatchInputError(std::string(command.name) + " memerlukan tepat satu folder batch" +
                          (read.positional.empty() ? "." : ", bukan " + std::to_string(read.positional.size()) + "."));
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments, std::span<const Command> commands) {
  if (arguments.empty()) throw BatchInputError("Perintah tidak diberikan.\n\n" + usage_text(commands));
  CommandLine line;
  // The usual flag forms become command names, so the lookup below treats them like any other
  // command.
  line.command = arguments[0] == "-h" || arguments[0] == "--help" ? "help"
                 : arguments[0] == "--version"                    ? "version"
                                                                  : arguments[0];
  const auto named =
      std::find_if(commands.begin(), commands.end(), [&](const Command& known) { return known.name == line.command; });
  if (named == commands.end())
    throw BatchInputError("Perintah tidak dikenal: \"" + line.command + "\".\n\n" + usage_text(commands));
  // Stays on the command that was typed, even when a later --help changes line.command.
  const Command* command = &*named;
  const ReadArguments read = read_arguments(arguments, *command, line);
  // Returned before the checks, so --help after a command works without the folder it would need.
  if (line.command == "help") return line;

  check_arguments(*command, arguments[0], read);
  // The command's own check sees all the flags, but line.folder is still unset.
  if (command->check) command->check(line);
  if (!command->folder) return line;
  line.folder = std::filesystem::absolute(utf8_path(read.positional[0])).lexically_normal();
  // Without --input no batch is prepared and the settings would have no effect, so they are
  // refused rather than ignored.
  if (!line.input && (read.settings || line.politeness))
    throw BatchInputError("Pengaturan tugas hanya berlaku bersama --input (saat batch disiapkan).");
  return line;
}

std::string usage_text(std::span<const Command> commands) {
  std::string text = "Pemakaian:\n";
  // The usages are joined as they stand, so each must bring its own line breaks.
  for (const Command& command : commands) text += command.usage;
  // The defaults shown are read from a fresh Politeness, so the help follows a change there.
  return text + R"(
DAFTAR: satu tautan atau file per baris (baris kosong dan baris "#" dilewati), atau baris JSON
  {"url": "..."} / {"file": "..."} dengan pengaturannya sendiri. Daftar putar dan kanal dipecah
  menjadi satu tugas per video.

Pengaturan (seperti di jendela aplikasi):
)" + settings_help() +
         help_line("--site-requests K", "permintaan serentak ke satu situs dari komputer ini (bawaan: " +
                                            std::to_string(Politeness{}.site_requests) + ")") +
         help_line("--retry-wait DETIK",
                   "jeda pertama setelah HTTP 429 (bawaan: " + std::to_string(Politeness{}.retry_wait_seconds) + ")") +
         R"(
Satu tugas dijalankan oleh satu proses saja: tugas yang sedang dijalankan proses lain (terminal
  lain, penjadwal) dilewati. Tugas yang dipegang komputer lain dianggap terhenti setelah 10 menit
  tanpa kabar, atau segera dengan --take-over.

)" + exit_codes::help();
}

}  // namespace serinota::batch
