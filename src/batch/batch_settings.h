// The run settings of a batch, one row each: its JSON key (a list line's and the job record's),
// its flag, how it is read into ProcessOptions and written from them, and its line of the help.
// The command line, the job's JSON, settings_of and the help are all made from these rows:
// a new setting is one row.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "batch_job.h"

namespace serinota::batch {

struct Setting {
  std::string_view key;         // also the flag: "--" and the key with "-" for "_"
  std::string_view value_name;  // what the flag takes ("KODE"); empty: yes/no, --key and --no-key
  std::string_view help;        // what it sets, in the help's words
  // Throws BatchInputError for a value the window would not offer.
  void (*read)(ProcessOptions& options, const std::string& key, const nlohmann::ordered_json& value);
  // Nothing when the job's record leaves it out (its default, for settings added later: the
  // records of jobs prepared before them stay what they were).
  std::optional<nlohmann::ordered_json> (*write)(const ProcessOptions& options);
  // The values the help lists, and the default it names; empty when the help says it itself.
  std::string (*choices)();

  std::string flag() const;
  std::string no_flag() const;  // "--no-…" of a yes/no setting
};

std::span<const Setting> batch_settings();
// Null when no setting has that key.
const Setting* find_setting(std::string_view key);

// The settings a list line or the command line may give, by their keys. Throws BatchInputError
// for an unknown key or a value the window would not offer.
void apply_settings(ProcessOptions& options, const nlohmann::ordered_json& settings);
// The settings of `options` by their keys (the source and the API key left out).
nlohmann::ordered_json settings_of(const ProcessOptions& options);
// The help's lines of the settings, one a row.
std::string settings_help();
// A line of the help: the flag and what it does, folded to the help's width.
std::string help_line(const std::string& left, const std::string& right);

}  // namespace serinota::batch
