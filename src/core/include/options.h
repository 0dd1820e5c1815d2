// The choices a run offers, as the window shows them and as the run passes them on: one table
// for each, used by both.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace serinota {

struct LabeledCode {
  std::string_view label;  // shown in the window
  std::string_view code;   // passed to the run
};

inline constexpr std::array<LabeledCode, 7> LANGUAGE_OPTIONS = {{
    {"Otomatis", "auto"}, {"Bahasa Indonesia", "id"}, {"Bahasa Inggris", "en"}, {"Bahasa Melayu", "ms"},
    {"Bahasa Arab", "ar"}, {"Bahasa Jawa", "jv"}, {"Bahasa Sunda", "su"},
}};
inline constexpr std::array<LabeledCode, 3> DEVICE_OPTIONS = {{
    {"Otomatis", "auto"}, {"CPU", "cpu"}, {"CUDA / NVIDIA GPU", "cuda"},
}};
// The browsers whose cookies the extractor may read; "Tidak ada" reads none.
inline constexpr std::array<LabeledCode, 7> COOKIE_BROWSER_OPTIONS = {{
    {"Tidak ada", ""}, {"Google Chrome", "chrome"}, {"Microsoft Edge", "edge"}, {"Mozilla Firefox", "firefox"},
    {"Brave", "brave"}, {"Opera", "opera"}, {"Vivaldi", "vivaldi"},
}};
inline constexpr std::array<std::string_view, 6> WHISPER_MODELS = {"tiny", "base", "small", "medium", "large-v3", "turbo"};

inline constexpr std::string_view DEFAULT_WHISPER_MODEL = "small";
inline constexpr std::string_view DEFAULT_OPENAI_MODEL = "gpt-5-mini";

// The code of a label. Throws std::invalid_argument for a label the table does not hold: the
// window offers only these, so another one is a fault, never a silent default.
template <size_t N>
std::string code_of(const std::array<LabeledCode, N>& options, std::string_view label) {
  for (const LabeledCode& option : options)
    if (option.label == label) return std::string(option.code);
  throw std::invalid_argument("Pilihan tidak dikenal: " + std::string(label));
}

}  // namespace serinota
