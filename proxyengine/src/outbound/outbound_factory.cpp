#include "outbound/outbound_factory.h"

#include "outbound/http_upstream.h"
#include "outbound/shadowsocks_upstream.h"
#include "outbound/socks5_upstream.h"
#include "outbound/trojan_upstream.h"

namespace orvan::engine {

namespace {

struct Maker {
  std::shared_ptr<Outbound> operator()(const HttpProxySettings& s) const {
    return std::make_shared<HttpUpstream>(s);
  }
  std::shared_ptr<Outbound> operator()(const Socks5ProxySettings& s) const {
    return std::make_shared<Socks5Upstream>(s);
  }
  std::shared_ptr<Outbound> operator()(const TrojanProxySettings& s) const {
    return std::make_shared<TrojanUpstream>(s);
  }
  std::shared_ptr<Outbound> operator()(const ShadowsocksProxySettings& s) const {
    return std::make_shared<ShadowsocksUpstream>(s);
  }
};

}  // namespace

std::shared_ptr<Outbound> makeOutbound(const ProxyConfig& proxy) {
  return std::visit(Maker{}, proxy.settings);
}

}  // namespace orvan::engine
