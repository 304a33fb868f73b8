#include "platform/system_proxy_setters.h"

namespace {

// Where no desktop setting can be reached the client still runs; the user points
// applications at the engine's port by hand.
class UnreachableSystemProxy final : public SystemProxy {
 public:
  QCoro::Task<> setProxy(Kind /*kind*/, QString /*host*/, quint16 /*port*/) override { co_return; }
  QCoro::Task<> clean() override { co_return; }
  QCoro::Task<QJsonObject> snapshot() override { co_return QJsonObject(); }
  QCoro::Task<> restore(QJsonObject /*snapshot*/) override { co_return; }
  QCoro::Task<bool> pointsAt(QString /*host*/, quint16 /*port*/) override { co_return false; }
  [[nodiscard]] bool reachesSystem() const override { return false; }
  [[nodiscard]] QString name() const override { return QStringLiteral("none"); }
};

}  // namespace

std::unique_ptr<SystemProxy> createUnreachableSystemProxy() {
  return std::make_unique<UnreachableSystemProxy>();
}
