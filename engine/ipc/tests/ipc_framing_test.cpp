/*
 * Checks how RequestFramer cuts a byte stream into requests: text goes in through Append, and Next
 * is called until it returns nothing, because one piece may complete several requests. Expected
 * frames are compared byte for byte, for the stream whole and in small pieces. Further tests feed
 * one long stream to watch how much the framer holds, and pass the size limit to see that framing
 * then ends for good.
 */
#include "engine/ipc/ipc_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace inversion {
namespace {

// Feeds the stream in chunks of `chunk` bytes (0: all at once) and collects every request framed.
std::vector<std::string> Frames(const std::string& stream, size_t chunk, RequestFramer framer = RequestFramer()) {
  std::vector<std::string> frames;
  // An empty stream gives a step of 0, which is harmless only because the loop below then never
  // runs.
  const size_t step = chunk == 0 ? stream.size() : chunk;
  for (size_t at = 0; at < stream.size(); at += step) {
    framer.Append(std::string_view(stream).substr(at, step));
    while (auto request = framer.Next()) frames.push_back(*request);
  }
  return frames;
}

TEST(RequestFramer, FramesByBraceDepthOutsideStrings) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> frames;
  };
  const std::vector<Case> cases = {
      {"two back to back", R"({"id":1}{"id":2})", {R"({"id":1})", R"({"id":2})"}},
      {"nested objects", R"({"a":{"b":{}}})", {R"({"a":{"b":{}}})"}},
      {"bytes between requests are dropped", "{\"id\":1}\r\n  {\"id\":2}\n", {R"({"id":1})", R"({"id":2})"}},
      {"leading stray brace", R"(x}{"id":1})", {R"({"id":1})"}},
      {"braces inside strings", R"({"a":"}{{"})", {R"({"a":"}{{"})"}},
      {"escaped quote keeps the string open", R"({"a":"\"}"}{"b":1})", {R"({"a":"\"}"})", R"({"b":1})"}},
      {"escaped backslash closes the string", R"({"a":"\\"}{"b":1})", {R"({"a":"\\"})", R"({"b":1})"}},
      {"a quote before the request is not a string", R"("{"a":1})", {R"({"a":1})"}},
      {"unfinished request yields nothing", R"({"a":{"b":1})", {}},
      {"brackets do not frame", R"({"a":[[{}]]]]}{"b":[})", {R"({"a":[[{}]]]]})", R"({"b":[})"}},
      {"any depth of braces",
       std::string(3000, '{') + std::string(3000, '}'),
       {std::string(3000, '{') + std::string(3000, '}')}},
  };
  for (const Case& c : cases) {
    // Chunks of 1 split every pair of bytes, a backslash from its quote included, so depth and
    // string state must survive from one Append to the next.
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{3}}) {
      EXPECT_EQ(Frames(c.stream, chunk), c.frames) << c.name << ", chunks of " << chunk;
    }
  }
}

TEST(RequestFramer, LongPipelinedStreamKeepsEveryRequestAndReleasesConsumedBytes) {
  std::string stream;
  std::vector<std::string> expected;
  for (int i = 0; i < 5000; ++i) {
    expected.push_back(R"({"id":)" + std::to_string(i) + R"(,"s":"{"})");
    stream += expected.back() + " ";
  }
  RequestFramer framer;
  std::vector<std::string> frames;
  size_t largest_pending = 0;
  for (size_t at = 0; at < stream.size(); at += 7) {
    framer.Append(std::string_view(stream).substr(at, 7));
    while (auto request = framer.Next()) frames.push_back(*request);
    largest_pending = std::max(largest_pending, framer.pending());
  }
  EXPECT_EQ(frames, expected);
  // The longest request is 19 bytes and a chunk is 7, so the bound holds only if framed bytes are
  // dropped along the way; the whole stream is about 99 kB.
  EXPECT_LT(largest_pending, 64u);
}

TEST(RequestFramer, TheSizeLimitEndsTheStream) {
  {
    RequestFramer framer(16);
    // These 23 bytes pass the limit of 16 while the object is still open.
    framer.Append(R"({"a":"0123456789abcdef")");
    EXPECT_FALSE(framer.Next());
    ASSERT_TRUE(framer.overflow());
    EXPECT_EQ(framer.overflow()->message, "Request too large");
    // This brace would complete the object.
    framer.Append("}");
    EXPECT_FALSE(framer.Next());  // nothing more once over the limit
  }
  {
    RequestFramer framer(16);
    framer.Append(std::string(100, ' ') + R"({"a":1})");  // bytes before a request are released, not held
    EXPECT_EQ(framer.Next(), R"({"a":1})");
    EXPECT_FALSE(framer.overflow());
  }
}

}  // namespace
}  // namespace inversion
