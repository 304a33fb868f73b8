// Following an origin's replies on a forwarding connection: settled exactly when the
// last byte of the last reply asked for has passed, however the bytes are cut, and never
// when the replies cannot be followed.
#include "protocol/http_reply_framer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace orvan::engine {
namespace {

TEST(HttpReplyFramer, SettlesOnTheLastByteOfTheLastReplyWhateverTheCuts) {
  struct Case {
    const char* what;
    std::vector<bool> headRequests;
    std::string replies;
  } cases[] = {
      {"two with length",
       {false, false},
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1 404 Not Found\r\n"
       "Content-Length: 3\r\n\r\nnop"},
      {"chunked with trailer",
       {false},
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-T: 1\r\n\r\n"},
      {"HEAD announces a body it lacks",
       {true, false},
       "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nHTTP/1.1 200 OK\r\n"
       "Content-Length: 2\r\n\r\nok"},
      {"interim reply first",
       {false},
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"},
      {"no body by status",
       {false, false},
       "HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n"},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {1u, 3u, 4096u}) {
      HttpReplyFramer framer;
      for (bool head : c.headRequests) framer.expect(head);
      for (std::size_t at = 0; at < c.replies.size(); at += step) {
        EXPECT_FALSE(framer.settled()) << c.what << ", step " << step << ", at " << at;
        framer.feed(std::string_view(c.replies).substr(at, step));
      }
      EXPECT_TRUE(framer.settled()) << c.what << ", step " << step;
    }
  }
}

TEST(HttpReplyFramer, RepliesThatCannotBeFollowedNeverSettle) {
  struct Case {
    const char* what;
    std::string replies;
  } cases[] = {
      {"ends with the connection", "HTTP/1.0 200 OK\r\n\r\nall of it"},
      {"switches protocol", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n"},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n"},
      {"more than was asked",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    HttpReplyFramer framer;
    framer.expect(false);
    framer.feed(c.replies);
    EXPECT_FALSE(framer.settled()) << c.what;
  }
}

// An origin that never ends a line (a chunk size with an endless extension, an endless
// head) holds no more of the framer's memory than a head may take: past that the reply is
// left to end with the connection.
TEST(HttpReplyFramer, AnEndlessLineIsHeldOnlyUpToTheHeadLimit) {
  struct Case {
    const char* what;
    std::string start;
  } cases[] = {
      {"chunk extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext="},
      {"chunk size digits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0000"},
      {"trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: "},
      {"head field", "HTTP/1.1 200 OK\r\nX-Long: "},
  };
  constexpr std::size_t kHeadLimit = 64 * 1024;
  for (const auto& c : cases) {
    HttpReplyFramer framer;
    framer.expect(false);
    framer.feed(c.start);
    const std::string more(16 * 1024, c.start.back() == ' ' ? 'a' : '0');
    std::size_t mostHeld = 0;
    for (int i = 0; i < 256; ++i) {  // 4 MiB of one line
      framer.feed(more);
      mostHeld = std::max(mostHeld, framer.heldBytes());
    }
    EXPECT_LE(mostHeld, kHeadLimit + more.size()) << c.what;
    EXPECT_EQ(framer.heldBytes(), 0u) << c.what;
    EXPECT_FALSE(framer.settled()) << c.what;
  }
}

}  // namespace
}  // namespace orvan::engine
