#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "flickr/multipart.h"

namespace {

using flickr::BoundaryForTexts;
using flickr::StreamSearch;

const char kBoundary[] = "--MULTI-PARTS-FORM-DATA-BOUNDARY";

// Feeds data in chunks of the given sizes (the last one repeated) and says whether it was found.
bool FoundInChunks(const std::string& data, std::vector<std::size_t> sizes) {
  StreamSearch search(kBoundary);
  std::size_t at = 0;
  for (std::size_t i = 0; at < data.size(); ++i) {
    const std::size_t size = std::min(sizes[std::min(i, sizes.size() - 1)], data.size() - at);
    search.Feed(data.data() + at, size);
    at += size;
  }
  return search.Found();
}

TEST(StreamSearch, FindsTheTextWhereverTheChunksSplitIt) {
  const std::string needle = kBoundary;
  const std::string filler(200, '\xAB');
  // The text at the start, in the middle and at the end of the data, split at every place by
  // two chunks, and spread over many chunks smaller than itself.
  for (const std::string& data :
       {needle + filler, filler + needle + filler, filler + needle, "--" + needle + "--"}) {
    EXPECT_TRUE(FoundInChunks(data, {data.size()}));
    for (std::size_t split = 1; split < data.size(); ++split) {
      EXPECT_TRUE(FoundInChunks(data, {split, data.size()})) << split;
    }
    for (const std::size_t small : {1u, 3u, 31u, 33u}) {
      EXPECT_TRUE(FoundInChunks(data, {small})) << small;
    }
  }
}

TEST(StreamSearch, NearMissesAreNotFound) {
  const std::string needle = kBoundary;
  const std::string cases[] = {
      needle.substr(0, needle.size() - 1),
      needle.substr(1),
      "--MULTI-PARTS-FORM-DATA-BOUNDARx",
      std::string(500, '-'),
      // Every piece of the text, but never all of it in a row.
      needle.substr(0, 16) + "#" + needle.substr(16),
  };
  for (const std::string& data : cases) {
    for (const std::size_t chunk : {1u, 7u, 32u, 1000u}) {
      EXPECT_FALSE(FoundInChunks(data, {chunk})) << data << " / " << chunk;
    }
  }
}

TEST(BoundaryForTexts, KeepsTheFixedBoundaryUnlessATextHoldsIt) {
  const std::vector<std::string_view> plain{"Title", "a -- b", "--MULTI-PARTS"};
  EXPECT_EQ(BoundaryForTexts(kBoundary, plain), kBoundary);

  const std::string holding = std::string("x\r\n--") + kBoundary + "--";
  const std::vector<std::string_view> texts{"Title", holding};
  const std::string chosen = BoundaryForTexts(kBoundary, texts);
  EXPECT_NE(chosen, kBoundary);
  EXPECT_EQ(holding.find(chosen), std::string::npos);
  // Long enough to be unguessable, and only characters a header value takes as they are.
  EXPECT_GE(chosen.size(), 40u);
  EXPECT_EQ(
      chosen.find_first_not_of("-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
      std::string::npos);
  EXPECT_NE(BoundaryForTexts(kBoundary, texts), chosen);
}

}  // namespace
