// Dialogues made at test time: Indonesian lines that espeak-ng speaks in voices of known turns.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core.h"
#include "support/media.h"
#include "support/test_support.h"

namespace serinota::testing_support {

// Builds two-or-more-voice test recordings whose true speakers are known. make_dialogue has each
// needed line spoken to a WAV file, reads its samples back with read_wav, joins them with pauses
// and writes the whole with write_wav, noting start, end, text and voice index of each turn on the
// way. share_right then scores a labeller's numbers against those voice indexes. The samples are
// handled as 16-bit mono throughout, in the byte order of the host, which must be little-endian as
// WAV is.
inline const std::vector<std::string> kLines = {
    "Selamat pagi, hari ini kita akan membahas rencana pembangunan jembatan di desa kami.",
    "Baik, terima kasih. Berapa lama waktu yang dibutuhkan untuk menyelesaikan proyek itu?",
    "Menurut perkiraan kami sekitar delapan bulan, tergantung cuaca dan bahan bangunan.",
    "Apakah warga sudah diajak berbicara tentang rencana ini sebelumnya?",
    "Sudah, kami mengadakan pertemuan dua kali di balai desa bulan lalu.",
    "Bagus sekali. Lalu dari mana dana pembangunannya berasal?",
    "Sebagian besar dari anggaran daerah, sisanya dari sumbangan perusahaan setempat.",
    "Terima kasih atas penjelasannya, semoga proyek ini berjalan lancar.",
};

// The 16-bit samples of a WAV file espeak-ng wrote, and its rate.
inline std::pair<std::vector<int16_t>, int> read_wav(const std::filesystem::path& path) {
  const std::string bytes = read_bytes(path);
  const auto u32 = [&](size_t at) {
    // The cast to unsigned char keeps a byte such as 0x80 from being sign-extended into the higher
    // bytes of the result.
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
  };
  int rate = 0;
  // Chunks start after the 12 bytes of "RIFF", size and "WAVE"; each has an 8-byte header of id
  // and size.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    // The stored size is cut to the bytes that remain, so a header that claims more than the file
    // holds cannot make the copy below read past the end.
    const uint32_t size = std::min<uint32_t>(u32(at + 4), static_cast<uint32_t>(bytes.size() - at - 8));
    // The rate lies 4 bytes into the fmt payload, hence 8 + 4 = 12 from the chunk's start. It
    // stays 0 if data comes before fmt.
    if (id == "fmt ") rate = static_cast<int>(u32(at + 12));
    if (id == "data") {
      std::vector<int16_t> samples(size / 2);
      std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
      return {samples, rate};
    }
    // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  throw std::runtime_error("no data in " + path.string());
}

inline void write_wav(const std::filesystem::path& path, const std::vector<int16_t>& samples, int rate) {
  std::ofstream out(path, std::ios::binary);
  const auto put = [&](uint32_t value, int bytes) {
    // Lowest byte first, as WAV wants: put(1, 2) writes 01 00.
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(value >> (8 * i) & 0xFF));
  };
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  out << "RIFF";
  // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for the
  // data header make 36.
  put(36 + data, 4);
  out << "WAVEfmt ";
  // PCM, one channel, then samples and bytes a second: a rate of 22050 gives 44100 bytes.
  put(16, 4), put(1, 2), put(1, 2), put(static_cast<uint32_t>(rate), 4), put(static_cast<uint32_t>(rate) * 2, 4);
  put(2, 2), put(16, 2);
  out << "data";
  put(data, 4);
  out.write(reinterpret_cast<const char*>(samples.data()), data);
}

// A dialogue of `turns` lines, turn k spoken by voices[k mod voices], half a second apart: the
// file and its segments with the true speaker of each.
struct Dialogue {
  std::filesystem::path file;
  std::vector<TranscriptSegment> segments;
};
// Each voice speaks each line once; longer dialogues repeat them.
inline Dialogue make_dialogue(const std::filesystem::path& folder, const std::vector<std::string>& voices,
                              size_t turns) {
  std::vector<int16_t> all;
  int rate = 0;
  Dialogue out;
  std::map<std::pair<size_t, size_t>, std::vector<int16_t>> spoken;
  for (size_t k = 0; k < turns; ++k) {
    // With two voices, turn 8 has the key (0, 0) of turn 0 and reuses its samples; with three it
    // is (2, 0), a new recording. voices must not be empty, as it is the divisor.
    const auto key = std::make_pair(k % voices.size(), k % kLines.size());
    if (!spoken.contains(key)) {
      const auto wav = make_speech_wav(folder, kLines[key.second], "turn.wav", voices[key.first]);
      // The next synthesis overwrites turn.wav, so the samples are taken now. The last rate read
      // serves the whole file, so the voices must share one.
      std::tie(spoken[key], rate) = read_wav(wav);
    }
    const std::vector<int16_t>& samples = spoken[key];
    // Times come from the sample count, so they match the audio exactly: at 22050 Hz a first turn
    // of 44100 samples ends at 2.0 and, after 11025 zeros, the second starts at 2.5.
    const double start = static_cast<double>(all.size()) / rate;
    all.insert(all.end(), samples.begin(), samples.end());
    out.segments.push_back({start, static_cast<double>(all.size()) / rate, kLines[k % kLines.size()],
                            static_cast<int>(k % voices.size())});
    all.insert(all.end(), static_cast<size_t>(rate / 2), 0);
  }
  out.file = folder / "dialogue.wav";
  write_wav(out.file, all, rate);
  return out;
}

// Both lists numbered by first appearance: the share of segments whose speaker is the true one.
inline double share_right(const std::vector<int>& found, const std::vector<TranscriptSegment>& truth) {
  int right = 0;
  // Numbers are compared as they stand, with no search for a better pairing: 0, 1, 0, 0 against 0,
  // 1, 0, 1 gives 0.75. found needs at least as many entries as truth, and truth at least one.
  for (size_t i = 0; i < truth.size(); ++i) right += found[i] == truth[i].speaker;
  return static_cast<double>(right) / static_cast<double>(truth.size());
}

}  // namespace serinota::testing_support
