// The TLS side of the encrypted upstreams: one OpenSSL client context per upstream, so
// every tunnel to the same server shares its settings and its cached session. The peer's
// certificate is always verified, and always against the name the tunnel asks for.
#pragma once

#include <openssl/ssl.h>

#include <boost/system/error_code.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvan::engine {

struct TlsClientSettings {
  std::string serverName;         // sent as SNI and matched against the certificate
  std::string caFile;             // empty: the system trust store
  std::vector<std::string> alpn;  // offered in this order; empty: none
};

class TlsClientContext {
 public:
  explicit TlsClientContext(TlsClientSettings settings);
  TlsClientContext(const TlsClientContext&) = delete;
  TlsClientContext& operator=(const TlsClientContext&) = delete;

  // Why no tunnel can be opened with these settings (an unreadable CA file, an ALPN name
  // that does not fit); empty when the context is usable.
  const boost::system::error_code& error() const { return error_; }
  SSL_CTX* native() { return context_.get(); }
  const std::string& serverName() const { return settings_.serverName; }

  // A new client connection with these settings: the name to send and to verify, and an
  // earlier session of this server offered for resumption when one is cached. The caller
  // gives it its transport and drives the handshake.
  struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  using SslPtr = std::unique_ptr<SSL, SslFree>;
  SslPtr newConnection(boost::system::error_code& ec);

  // Drops the cached sessions: the next handshake is a full one.
  void forgetSession();

 private:
  struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  };
  struct SessionFree {
    void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
  };
  using SessionPtr = std::unique_ptr<SSL_SESSION, SessionFree>;

  // TLS 1.3 tickets arrive after the handshake, whenever the tunnel next reads, so
  // sessions are collected as OpenSSL announces them rather than once the handshake ends.
  static int onNewSession(SSL* ssl, SSL_SESSION* session);
  SessionPtr sessionToOffer();

  TlsClientSettings settings_;
  std::unique_ptr<SSL_CTX, ContextFree> context_;
  boost::system::error_code error_;
  // The server's sessions, newest last. A TLS 1.3 ticket serves one tunnel, and a server
  // hands out two after a full handshake: keeping a few lets tunnels opened close together
  // resume too, instead of all but the first making a full handshake, each verifying and
  // keeping a parsed copy of the server's certificates. A resumed tunnel shares the
  // session's copy.
  static constexpr std::size_t kKeptSessions = 8;
  std::mutex sessionMutex_;
  std::vector<SessionPtr> sessions_;
};

}  // namespace orvan::engine
