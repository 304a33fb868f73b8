#include "route/keyword_matcher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace orvan::engine {
namespace {

// The automaton against the plain reading (lowest index among the keywords that occur in
// the text) on many random texts over a small alphabet, where keywords overlap and share
// prefixes and suffixes all the time. Each budget puts the line between states with full
// transition rows and states with only their own edges somewhere else.
TEST(KeywordMatcher, AgreesWithSubstringSearchWhateverTheDenseBudget) {
  std::mt19937 random(2024);
  const std::string alphabet = "abcd.-";
  const auto text = [&](int minLength, int maxLength) {
    std::uniform_int_distribution<int> length(minLength, maxLength);
    std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
    std::string out;
    for (int n = length(random); n > 0; --n) out += alphabet[letter(random)];
    return out;
  };
  std::vector<std::string> keywords;
  for (int i = 0; i < 400; ++i) keywords.push_back(text(1, 6));

  for (const std::size_t budget :
       {std::size_t{0}, std::size_t{50}, std::size_t{700}, KeywordMatcher::kDenseBudget}) {
    SCOPED_TRACE("dense budget " + std::to_string(budget));
    KeywordMatcher matcher(budget);
    for (std::size_t i = 0; i < keywords.size(); ++i) {
      matcher.add(keywords[i], static_cast<std::uint32_t>(i));
    }
    matcher.build();
    for (int i = 0; i < 4000; ++i) {
      // Now and then a byte that no keyword contains, which resets the search.
      auto host = text(0, 30);
      if (i % 7 == 0 && !host.empty()) host[host.size() / 2] = 'z';
      std::uint32_t expected = KeywordMatcher::kNone;
      for (std::size_t k = 0; k < keywords.size() && expected == KeywordMatcher::kNone; ++k) {
        if (host.find(keywords[k]) != std::string::npos) expected = static_cast<std::uint32_t>(k);
      }
      ASSERT_EQ(matcher.lowestIn(host), expected) << host;
    }
  }
}

TEST(KeywordMatcher, WithoutKeywordsFindsNothing) {
  KeywordMatcher matcher;
  matcher.build();
  EXPECT_EQ(matcher.lowestIn("anything"), KeywordMatcher::kNone);
}

}  // namespace
}  // namespace orvan::engine
