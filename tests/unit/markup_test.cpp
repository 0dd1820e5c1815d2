/*
 * Feeds subtitle text to clean_subtitle_markup and compares the whole result: character references
 * are decoded, then tags, timestamps and override blocks are removed and the spaces they leave are
 * joined. One parameterised test body serves two tables, the first about markup and the second
 * about references. The cases share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "core.h"

namespace serinota {
namespace {

struct MarkupCase {
  // Becomes the last part of the test's name, so it must be unique within its table and hold just
  // letters, digits or underscores.
  const char* name;
  std::string in;
  std::string out;
};

class CleanSubtitleMarkup : public testing::TestWithParam<MarkupCase> {};

TEST_P(CleanSubtitleMarkup, Cleans) { EXPECT_EQ(clean_subtitle_markup(GetParam().in), GetParam().out); }

// A decoded comparison counts as a tag: "a < b dan c > d" loses "< b dan c >" and its two spaces
// become one, giving "a d". Brackets with nothing between them, or without a closing one, stay as
// text.
INSTANTIATE_TEST_SUITE_P(Markup, CleanSubtitleMarkup,
                         testing::Values(
                             // References are decoded before tags are removed.
                             MarkupCase{"EscapedTags", "&lt;i&gt;Halo&lt;/i&gt;", "Halo"},
                             MarkupCase{"EscapedComparison", "a &lt; b dan c &gt; d", "a d"},
                             MarkupCase{"InlineTimestamp", "halo<00:00:00.480><c> semua</c>", "halo semua"},
                             MarkupCase{"TimestampInsideTag", "x <a <00:00:01.500> b> y", "x y"},
                             MarkupCase{"OverrideBlock", "{\\an8}Halo", "Halo"},
                             MarkupCase{"BraceWithoutBackslash", "{an8}Halo", "{an8}Halo"},
                             MarkupCase{"DoublyEscapedNbsp", "Halo&amp;nbsp;dunia", "Halo dunia"},
                             MarkupCase{"OnlyMarkup", "<c></c>", ""}, MarkupCase{"EmptyAngles", "a <> b", "a <> b"},
                             MarkupCase{"UnclosedTag", "a < b", "a < b"},
                             MarkupCase{"TagAcrossLineBreak", "a <v\nSpeaker> b", "a b"},
                             MarkupCase{"ManyOpenersNoCloser", std::string(1000, '<'), std::string(1000, '<')}),
                         [](const auto& info) { return std::string(info.param.name); });

// A numeric reference ends at the first character that is not a digit of its base, so 65 followed
// by B gives "A" and then "B". The explicit lengths 9 and 6 keep the NUL inside the strings, where
// a plain literal would be cut.
INSTANTIATE_TEST_SUITE_P(
    References, CleanSubtitleMarkup,
    testing::Values(
        MarkupCase{"Ampersand", "Tom &amp; Jerry", "Tom & Jerry"}, MarkupCase{"LegacyPrefix", "&notit;", "¬it;"},
        MarkupCase{"LegacyPrefixKeepsRest", "&ampxyz;", "&xyz;"},
        MarkupCase{"LegacyWithoutSemicolon", "a&copyb", "a©b"},
        MarkupCase{"NonLegacyNeedsSemicolon", "&hellip", "&hellip"}, MarkupCase{"NamedWithSemicolon", "&hellip;", "…"},
        MarkupCase{"TwoCodePoints", "&NotEqualTilde;", "≂̸"}, MarkupCase{"Unknown", "&zzz; &", "&zzz; &"},
        // U+0000 is a name character: only the legacy prefix is decoded, the rest follows unchanged.
        MarkupCase{"NulInsideName", std::string("a &amp\0b", 9), std::string("a &\0b", 6)},
        MarkupCase{"Decimal", "&#8230;", "…"}, MarkupCase{"DecimalWithoutSemicolon", "&#65B", "AB"},
        MarkupCase{"Hex", "&#x41;&#X42", "AB"}, MarkupCase{"Zero", "&#0;", "\uFFFD"},
        MarkupCase{"ControlDropped", "a&#1;b", "ab"}, MarkupCase{"DelDropped", "a&#127;b", "ab"},
        MarkupCase{"Windows1252", "&#x80;&#x9F;", "€Ÿ"}, MarkupCase{"Windows1252Unassigned", "&#x81;", "\u0081"},
        MarkupCase{"Surrogate", "&#xD800;", "\uFFFD"},
        MarkupCase{"BeyondLastCodePoint", "&#x110000;&#99999999999999999999;", "\uFFFD\uFFFD"},
        MarkupCase{"Noncharacter", "a&#xFFFE;&#x10FFFF;&#xFDD0;b", "ab"},
        MarkupCase{"NumberSignWithoutDigits", "&#; &#x;", "&#; &#x;"},
        MarkupCase{"DecodedOnlyOnce", "&amp;lt;", "&lt;"},
        MarkupCase{"NameCappedAt32", "&" + std::string(40, 'a') + ";", "&" + std::string(40, 'a') + ";"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace serinota
