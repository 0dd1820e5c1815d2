#include <gtest/gtest.h>

#include "core.h"

namespace serinota {
namespace {

// The window's language labels and the document's language names come from two tables; a
// language the window offers must read the same in the document.
TEST(Options, EveryOfferedLanguageIsNamedAsTheWindowShowsIt) {
  for (const LabeledCode& language : LANGUAGE_OPTIONS) EXPECT_EQ(human_language_name(language.code), language.label);
}

TEST(Options, EveryBrowserButNoneGivesItsCookieOption) {
  for (const LabeledCode& browser : COOKIE_BROWSER_OPTIONS)
    EXPECT_EQ(yt_dlp_cookie_option(browser.label).value_or(""), browser.code) << browser.label;
}

TEST(Options, AnUnknownLabelIsAFaultNotADefault) {
  EXPECT_EQ(code_of(DEVICE_OPTIONS, "CUDA / NVIDIA GPU"), "cuda");
  EXPECT_THROW(code_of(DEVICE_OPTIONS, "GPU"), std::invalid_argument);
  EXPECT_THROW(code_of(LANGUAGE_OPTIONS, "Bahasa Belanda"), std::invalid_argument);
}

TEST(CancelledError, IsARuntimeErrorWithTheFixedMessage) {
  try {
    throw CancelledError();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Proses dibatalkan oleh pengguna.");
  }
}

TEST(CountWords, CountsRunsOfNonWhitespace) {
  EXPECT_EQ(count_words(""), 0);
  EXPECT_EQ(count_words("  satu\u00A0dua\n\ntiga\u3000 "), 3);
  EXPECT_EQ(count_words("zero\u200Bwidth"), 1);  // U+200B is not whitespace
}

}  // namespace
}  // namespace serinota
