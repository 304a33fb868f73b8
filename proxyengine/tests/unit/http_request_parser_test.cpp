// The forwarder's view of client requests: where each one ends, what its target is, and
// what goes upstream.
#include "protocol/http_request_parser.h"

#include <gtest/gtest.h>
#include <boost/beast/http/error.hpp>

namespace orvan::engine {
namespace {

// Feeds `stream` in pieces of `step` bytes; returns the raw bytes of each request (head
// and body, as the forwarder would pass them on) and its head.
struct Parsed {
  RequestHead head;
  std::string bodyBytes;
};
std::vector<Parsed> readAll(const std::string& stream, std::size_t step, bool* failed) {
  std::vector<Parsed> out;
  std::string buffer;
  std::size_t fed = 0;
  *failed = false;
  while (fed < stream.size() || !buffer.empty()) {
    HttpRequestParser parser;
    Parsed parsed;
    bool headDone = false;
    while (!parser.is_done()) {
      boost::beast::error_code ec;
      std::size_t n = buffer.empty() ? 0 : parser.put(boost::asio::buffer(buffer), ec);
      if (ec && ec != boost::beast::http::error::need_more) {
        *failed = true;
        return out;
      }
      if (headDone) parsed.bodyBytes += buffer.substr(0, n);
      buffer.erase(0, n);
      if (parser.is_header_done()) headDone = true;
      if (n == 0) {
        if (fed >= stream.size()) return out;
        buffer += stream.substr(fed, step);
        fed += std::min(step, stream.size() - fed);
      }
    }
    parsed.head = parser.head();
    out.push_back(std::move(parsed));
  }
  return out;
}

TEST(HttpRequestParser, FindsWhereEachRequestEndsWhateverTheCuts) {
  const std::string chunkedBody = "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nTrailer: x\r\n\r\n";
  const std::string stream =
      "POST http://a.test/upload HTTP/1.1\r\nHost: a.test\r\nContent-Length: 11\r\n\r\n"
      "hello world"
      "POST http://a.test/chunks HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
      chunkedBody + "GET http://b.test/ HTTP/1.0\r\n\r\n";
  for (std::size_t step : {1u, 2u, 7u, 64u, 4096u}) {
    bool failed = false;
    auto requests = readAll(stream, step, &failed);
    ASSERT_FALSE(failed) << "step " << step;
    ASSERT_EQ(requests.size(), 3u) << "step " << step;
    EXPECT_EQ(requests[0].bodyBytes, "hello world");
    // Chunked bodies pass on in their own framing, trailers included.
    EXPECT_EQ(requests[1].bodyBytes, chunkedBody);
    EXPECT_EQ(requests[2].head.target, "http://b.test/");
    EXPECT_TRUE(requests[1].head.keepAlive);
    EXPECT_FALSE(requests[2].head.keepAlive);
  }
}

TEST(HttpRequestParser, RefusesMalformedHeads) {
  for (const std::string bad :
       {"GET http://a/ HTTP/2.0\r\n\r\n", "GET http://a/ HTTP/1.1\r\nBad Header\r\n\r\n",
        "POST http://a/ HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
        "POST http://a/ HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "\x16\x03\x01\x02\x00\r\n\r\n"}) {
    bool failed = false;
    readAll(bad, 4096, &failed);
    EXPECT_TRUE(failed) << bad;
  }
}

// A body framed by a Transfer-Encoding that the proxy cannot follow to its end (the last
// coding not chunked, or HTTP/1.0, which has no chunked framing) would be read by the
// origin otherwise than by the proxy: the request is refused, never passed on.
TEST(HttpRequestParser, TransferEncodingMustEndInChunkedOnHttp11) {
  struct Case {
    const char* what;
    std::string version;
    std::string fields;
    bool accepted;
  } cases[] = {
      {"chunked", "1.1", "Transfer-Encoding: chunked\r\n", true},
      {"chunked in capitals", "1.1", "Transfer-Encoding: CHUNKED\r\n", true},
      {"gzip then chunked", "1.1", "Transfer-Encoding: gzip, chunked\r\n", true},
      {"over two fields", "1.1", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", true},
      {"no transfer coding", "1.0", "Content-Length: 0\r\n", true},
      {"HTTP/1.0 chunked", "1.0", "Transfer-Encoding: chunked\r\n", false},
      {"HTTP/1.0 gzip", "1.0", "Transfer-Encoding: gzip\r\n", false},
      {"gzip alone", "1.1", "Transfer-Encoding: gzip\r\n", false},
      {"chunked then gzip", "1.1", "Transfer-Encoding: chunked, gzip\r\n", false},
      {"chunked field then gzip field", "1.1",
       "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", false},
      {"identity", "1.1", "Transfer-Encoding: identity\r\n", false},
      {"empty", "1.1", "Transfer-Encoding: \r\n", false},
  };
  for (const auto& c : cases) {
    const std::string request = "POST http://a.test/ HTTP/" + c.version + "\r\nHost: a.test\r\n" +
                                c.fields + "\r\n" + "0\r\n\r\n";
    HttpRequestParser parser;
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(request), ec);
    if (c.accepted) {
      EXPECT_FALSE(ec) << c.what << ": " << ec.message();
      EXPECT_TRUE(parser.is_header_done()) << c.what;
    } else {
      EXPECT_TRUE(ec && ec != boost::beast::http::error::need_more) << c.what;
    }
  }
}

TEST(AbsoluteUri, SplitsTargetsAndRefusesOthers) {
  struct Case {
    std::string uri;
    bool ok;
    std::string host;
    std::uint16_t port;
    std::string originForm;
  } cases[] = {
      {"http://example.test/a/b?c=d", true, "example.test", 80, "/a/b?c=d"},
      {"HTTP://Example.test:8080", true, "Example.test", 8080, "/"},
      {"http://example.test?q", true, "example.test", 80, "/?q"},
      {"http://[2001:db8::1]:81/x#frag", true, "2001:db8::1", 81, "/x"},
      {"http://user:pw@example.test/", true, "example.test", 80, "/"},
      {"https://example.test/", false, "", 0, ""},
      {"/relative", false, "", 0, ""},
      {"http://example.test:0/", false, "", 0, ""},
      {"http://example.test:65536/", false, "", 0, ""},
      {"http://exa mple.test/", false, "", 0, ""},
      {"http:///path", false, "", 0, ""},
      {"http://[not:an:address]/", false, "", 0, ""},
      {"http://a%0d%0a.test/", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    auto uri = parseAbsoluteUri(c.uri);
    ASSERT_EQ(uri.has_value(), c.ok) << c.uri;
    if (!c.ok) continue;
    EXPECT_EQ(uri->host, c.host) << c.uri;
    EXPECT_EQ(uri->port, c.port) << c.uri;
    EXPECT_EQ(uri->originForm, c.originForm) << c.uri;
  }
}

TEST(Authority, NeedsHostAndPort) {
  struct Case {
    std::string text;
    bool ok;
    std::string host;
    std::uint16_t port;
  } cases[] = {
      {"example.test:443", true, "example.test", 443},
      {"[::1]:8443", true, "::1", 8443},
      {"10.0.0.1:22", true, "10.0.0.1", 22},
      {"example.test", false, "", 0},
      {"::1:443", false, "", 0},
      {"[::1]", false, "", 0},
      {"example.test:http", false, "", 0},
      {":443", false, "", 0},
      {"[evil.test:x]:80", false, "", 0},
      {"[fe80::1%eth0]:80", true, "fe80::1%eth0", 80},
  };
  for (const auto& c : cases) {
    auto authority = parseAuthority(c.text);
    ASSERT_EQ(authority.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(authority->host, c.host);
    EXPECT_EQ(authority->port, c.port);
  }
}

TEST(RewriteForOrigin, DropsHopByHopFieldsAndAddsHostWhereMissing) {
  RequestHead head;
  head.method = "GET";
  head.target = "http://example.test:8080/p";
  head.fields = {{"Connection", "keep-alive, X-Hop"},
                 {"X-Hop", "1"},
                 {"Proxy-Authorization", "Basic c2VjcmV0"},
                 {"Keep-Alive", "300"},
                 {"Upgrade", "h2c"},
                 {"Accept", "*/*"}};
  const auto uri = parseAbsoluteUri(head.target);
  ASSERT_TRUE(uri);
  EXPECT_EQ(rewriteForOrigin(head, *uri),
            "GET /p HTTP/1.1\r\nAccept: */*\r\nHost: example.test:8080\r\n\r\n");

  // Routing followed the URI, so the origin hears the URI's host, never the client's.
  head.keepAlive = false;
  head.version = 10;
  head.fields = {{"Host", "other-site.example"}};
  EXPECT_EQ(rewriteForOrigin(head, *uri),
            "GET /p HTTP/1.0\r\nHost: example.test:8080\r\nConnection: close\r\n\r\n");
}

TEST(RewriteForOrigin, ConnectionNeverNamesAwayTheFraming) {
  RequestHead head;
  head.method = "POST";
  head.target = "http://[2001:db8::1]/up";
  head.fields = {{"Host", "[2001:db8::1]"},     {"Connection", "Content-Length, transfer-encoding"},
                 {"Connection", "HOST, X-Hop"}, {"Transfer-Encoding", "chunked"},
                 {"Content-Length", "5"},       {"X-Hop", "1"}};
  const auto uri = parseAbsoluteUri(head.target);
  ASSERT_TRUE(uri);
  EXPECT_EQ(rewriteForOrigin(head, *uri),
            "POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n"
            "Host: [2001:db8::1]\r\n\r\n");
}

}  // namespace
}  // namespace orvan::engine
