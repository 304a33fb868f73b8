#include "outbound/tls_client_context.h"

#include "outbound/trust_roots.h"

#include <openssl/x509v3.h>

#include <cstdlib>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>

namespace orvan::engine {

namespace asio = boost::asio;

namespace {

// Where an SSL_CTX keeps a pointer back to its TlsClientContext.
int contextIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

boost::system::error_code lastSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return asio::error::invalid_argument;
  return {static_cast<int>(code), asio::error::get_ssl_category()};
}

// The system's roots, read once for the whole process and shared by every context that
// trusts them: the bundle holds some hundred and fifty certificates, which each trojan
// proxy would otherwise parse into a store of its own at every configuration swap. Never
// freed, like OpenSSL's own tables, so no context can outlive it at exit. Null when the
// system has no roots to offer.
X509_STORE* systemTrustStore() {
  static X509_STORE* const roots = [] {
    X509_STORE* store = X509_STORE_new();
    if (store != nullptr && !loadSystemTrustRoots(store)) {
      X509_STORE_free(store);
      store = nullptr;
    }
    return store;
  }();
  return roots;
}

// ALPN names in their wire form: each prefixed with its length.
std::string alpnWire(const std::vector<std::string>& names, bool& ok) {
  std::string wire;
  ok = true;
  for (const auto& name : names) {
    if (name.empty() || name.size() > 255) {
      ok = false;
      return {};
    }
    wire.push_back(static_cast<char>(name.size()));
    wire += name;
  }
  return wire;
}

}  // namespace

TlsClientContext::TlsClientContext(TlsClientSettings settings)
    : settings_(std::move(settings)), context_(SSL_CTX_new(TLS_client_method())) {
  SSL_CTX* ctx = context_.get();
  if (ctx == nullptr) {
    error_ = lastSslError();
    return;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Records are decrypted straight into the relay's buffer over the ciphertext they came
  // in, which holds only while no record grows when opened; never offer compression.
  // A server's request for a new handshake mid-tunnel is answered with a refusal: the
  // tunnel has nothing to gain from it, and a handshake under way would hold up writes
  // until the server's half of it came in.
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // An idle tunnel gives its record buffers back; a thousand open tunnels would otherwise
  // hold some 34 KiB each for nothing.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (settings_.caFile.empty()) {
    // SSL_CERT_FILE or SSL_CERT_DIR set on purpose (a company's own roots) are OpenSSL's
    // way to name the trust store, and win; otherwise the platform's roots.
    if (std::getenv("SSL_CERT_FILE") || std::getenv("SSL_CERT_DIR")) {
      if (SSL_CTX_set_default_verify_paths(ctx) != 1) error_ = lastSslError();
    } else if (X509_STORE* roots = systemTrustStore()) {
      SSL_CTX_set1_cert_store(ctx, roots);  // one more reference: the store stays shared
    } else {
      error_ = asio::error::not_found;
    }
  } else if (SSL_CTX_load_verify_locations(ctx, settings_.caFile.c_str(), nullptr) != 1) {
    error_ = lastSslError();
  }
  if (!settings_.alpn.empty()) {
    bool ok = false;
    const std::string wire = alpnWire(settings_.alpn, ok);
    // SSL_CTX_set_alpn_protos returns 0 on success.
    if (!ok || SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>(wire.data()),
                                       static_cast<unsigned>(wire.size())) != 0)
      error_ = asio::error::invalid_argument;
  }
  // The engine keeps the sessions itself: OpenSSL's internal store is for servers, which
  // look sessions up by id; a client needs the one session of the server it dials.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_set_ex_data(ctx, contextIndex(), this);
  SSL_CTX_sess_set_new_cb(ctx, &TlsClientContext::onNewSession);
}

int TlsClientContext::onNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* self =
      static_cast<TlsClientContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextIndex()));
  if (self == nullptr || SSL_SESSION_is_resumable(session) != 1) return 0;
  // A copy: the announced object stays the connection's own session, and OpenSSL marks
  // that unresumable when the connection ends without a TLS close, as tunnels often do.
  SessionPtr copy(SSL_SESSION_dup(session));
  if (!copy) return 0;
  std::lock_guard lock(self->sessionMutex_);
  auto& kept = self->sessions_;
  if (kept.size() >= kKeptSessions) kept.erase(kept.begin());
  kept.push_back(std::move(copy));
  return 0;  // OpenSSL keeps and releases its own reference
}

TlsClientContext::SessionPtr TlsClientContext::sessionToOffer() {
  std::lock_guard lock(sessionMutex_);
  if (sessions_.empty()) return nullptr;
  // A TLS 1.3 ticket is meant for one use: it leaves the cache with the tunnel that takes
  // it. TLS 1.2 sessions may be resumed by any number of tunnels.
  SSL_SESSION* newest = sessions_.back().get();
  if (SSL_SESSION_get_protocol_version(newest) >= TLS1_3_VERSION) {
    SessionPtr taken = std::move(sessions_.back());
    sessions_.pop_back();
    return taken;
  }
  SSL_SESSION_up_ref(newest);
  return SessionPtr(newest);
}

void TlsClientContext::forgetSession() {
  std::lock_guard lock(sessionMutex_);
  sessions_.clear();
}

TlsClientContext::SslPtr TlsClientContext::newConnection(boost::system::error_code& ec) {
  if (error_) {
    ec = error_;
    return nullptr;
  }
  SslPtr ssl(SSL_new(context_.get()));
  if (!ssl) {
    ec = lastSslError();
    return nullptr;
  }
  SSL_set_connect_state(ssl.get());
  const std::string& name = settings_.serverName;
  boost::system::error_code notAddress;
  asio::ip::make_address(name, notAddress);
  if (notAddress) {
    // A name goes out as SNI and must be one the certificate names, a wildcard standing for
    // one whole label only: "t*.example.com" would also match names it was never meant for.
    SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set_tlsext_host_name(ssl.get(), name.c_str()) != 1 ||
        SSL_set1_host(ssl.get(), name.c_str()) != 1) {
      ec = lastSslError();
      return nullptr;
    }
  } else if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), name.c_str()) != 1) {
    // An address is never sent as SNI; the certificate must list it as an IP address.
    ec = lastSslError();
    return nullptr;
  }
  if (SessionPtr session = sessionToOffer()) SSL_set_session(ssl.get(), session.get());
  return ssl;
}

}  // namespace orvan::engine
