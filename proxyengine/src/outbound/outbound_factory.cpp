#include "outbound/outbound_factory.h"

#include "outbound/http_upstream.h"
#include "outbound/socks5_upstream.h"

namespace orvan::engine {

namespace {

struct Maker {
  std::shared_ptr<Outbound> operator()(const HttpProxySettings& s) const {
    return std::make_shared<HttpUpstream>(s);
  }
  std::shared_ptr<Outbound> operator()(const Socks5ProxySettings& s) const {
    return std::make_shared<Socks5Upstream>(s);
  }
  std::shared_ptr<Outbound> operator()(const TrojanProxySettings&) const { return nullptr; }
  std::shared_ptr<Outbound> operator()(const ShadowsocksProxySettings&) const { return nullptr; }
};

}  // namespace

std::shared_ptr<Outbound> makeOutbound(const ProxyConfig& proxy) {
  return std::visit(Maker{}, proxy.settings);
}

}  // namespace orvan::engine
