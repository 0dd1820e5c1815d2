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
    {"Otomatis", "auto"},
    {"Bahasa Indonesia", "id"},
    {"Bahasa Inggris", "en"},
    {"Bahasa Melayu", "ms"},
    {"Bahasa Arab", "ar"},
    {"Bahasa Jawa", "jv"},
    {"Bahasa Sunda", "su"},
}};
inline constexpr std::array<LabeledCode, 3> DEVICE_OPTIONS = {{
    {"Otomatis", "auto"},
    {"CPU", "cpu"},
    {"CUDA / NVIDIA GPU", "cuda"},
}};
// How the speech is transcribed: window after window, each conditioned on the text before it
// ("Teliti", the default), or several windows at a time ("Cepat").
inline constexpr std::array<LabeledCode, 2> TRANSCRIPTION_MODE_OPTIONS = {{
    {"Teliti", "accurate"},
    {"Cepat", "fast"},
}};
// Speaker labels: none, the count found from the voices, or the count the user knows.
inline constexpr std::array<LabeledCode, 7> SPEAKER_LABEL_OPTIONS = {{
    {"Tidak", "off"},
    {"Otomatis", "auto"},
    {"2", "2"},
    {"3", "3"},
    {"4", "4"},
    {"5", "5"},
    {"6", "6"},
}};
// The browsers whose cookies the extractor may read; "Tidak ada" reads none.
inline constexpr std::array<LabeledCode, 7> COOKIE_BROWSER_OPTIONS = {{
    {"Tidak ada", ""},
    {"Google Chrome", "chrome"},
    {"Microsoft Edge", "edge"},
    {"Mozilla Firefox", "firefox"},
    {"Brave", "brave"},
    {"Opera", "opera"},
    {"Vivaldi", "vivaldi"},
}};
inline constexpr std::array<std::string_view, 6> WHISPER_MODELS = {"tiny",   "base",     "small",
                                                                   "medium", "large-v3", "turbo"};
// Every name the speech engine knows a model by; the window offers WHISPER_MODELS of them. Any
// other model is a folder, or a repository of a model hub ("Systran/faster-whisper-small").
// clang-format off
inline constexpr std::array<std::string_view, 19> ENGINE_MODEL_NAMES = {
    "tiny.en", "tiny", "base.en", "base", "small.en", "small", "medium.en", "medium", "large-v1", "large-v2",
    "large-v3", "large", "distil-large-v2", "distil-medium.en", "distil-small.en", "distil-large-v3",
    "distil-large-v3.5", "large-v3-turbo", "turbo"};
// clang-format on

// The extensions of the video and audio files that the speech engine reads (anything its decoder
// knows), in lower case. The first ones are those the file chooser's filter lists, and of those
// the ones the file field's hint names.
struct MediaExtension {
  std::string_view name;
  bool in_chooser_filter;
  bool named_in_hint;
};
inline constexpr std::array<MediaExtension, 52> MEDIA_EXTENSIONS = {{
    {"mp4", true, true},   {"mkv", true, true},    {"mov", true, true},    {"avi", true, true},
    {"webm", true, true},  {"m4v", true, false},   {"m4a", true, true},    {"mp3", true, true},
    {"wav", true, true},   {"flac", true, false},  {"ogg", true, false},   {"opus", false, false},
    {"oga", false, false}, {"ogv", false, false},  {"spx", false, false},  {"3gp", false, false},
    {"3g2", false, false}, {"ts", false, false},   {"mts", false, false},  {"m2ts", false, false},
    {"m2t", false, false}, {"mpg", false, false},  {"mpeg", false, false}, {"mpe", false, false},
    {"m2v", false, false}, {"vob", false, false},  {"wmv", false, false},  {"wma", false, false},
    {"asf", false, false}, {"flv", false, false},  {"f4v", false, false},  {"aac", false, false},
    {"ac3", false, false}, {"eac3", false, false}, {"dts", false, false},  {"mka", false, false},
    {"aif", false, false}, {"aiff", false, false}, {"aifc", false, false}, {"caf", false, false},
    {"amr", false, false}, {"awb", false, false},  {"m4b", false, false},  {"mp2", false, false},
    {"wv", false, false},  {"ape", false, false},  {"mxf", false, false},  {"dv", false, false},
    {"qt", false, false},  {"rm", false, false},   {"rmvb", false, false}, {"wave", false, false},
}};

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
