#include <gtest/gtest.h>

#include <thread>

#include "core.h"

namespace serinota {
namespace {

TEST(ProcessOptions, DefaultsWhenOnlyTheSourceAndFolderAreGiven) {
  const ProcessOptions options{"url", "https://example.com/v", "/tmp/out"};
  EXPECT_EQ(options.language, "auto");
  EXPECT_EQ(options.whisper_model, "small");
  EXPECT_EQ(options.device, "auto");
  EXPECT_EQ(options.cookie_browser, "Tidak ada");
  EXPECT_TRUE(options.prefer_existing_subtitle);
  EXPECT_TRUE(options.save_srt);
  EXPECT_FALSE(options.save_raw_txt);
  EXPECT_FALSE(options.ai_polish);
  EXPECT_EQ(options.openai_api_key, "");
  EXPECT_EQ(options.openai_model, "gpt-5-mini");
}

TEST(CancelledError, IsARuntimeErrorWithTheFixedMessage) {
  try {
    throw CancelledError();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Proses dibatalkan oleh pengguna.");
  }
}

TEST(CancelFlag, SetOnOneThreadIsSeenOnAnother) {
  auto flag = std::make_shared<CancelFlag>();
  std::thread([flag] { flag->set(); }).join();
  EXPECT_TRUE(flag->is_set());
  flag->clear();
  EXPECT_FALSE(flag->is_set());
}

TEST(CountWords, CountsRunsOfNonWhitespace) {
  EXPECT_EQ(count_words(""), 0);
  EXPECT_EQ(count_words("  satu\u00A0dua\n\ntiga\u3000 "), 3);
  EXPECT_EQ(count_words("zero\u200Bwidth"), 1);  // U+200B is not whitespace
}

}  // namespace
}  // namespace serinota
