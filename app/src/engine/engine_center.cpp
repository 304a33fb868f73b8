/*
 * Keeps the controller client, the proxy setter and its keeper as statics created on first use.
 * init checks the controller's greeting and makes sure a country database the engine accepts is in
 * place. openProxy sets the opening flag, points the system proxy at the engine, applies the
 * filled template and selects nodes, putting the proxy back if a step fails. closeProxy reverses
 * this, and clearStaleProxy wraps it for start-up. leftover() reads one preference to decide how
 * an unrecorded proxy at the engine's address is treated.
 */
#include "engine/engine_center.h"

#include "app/app_error.h"
#include "engine/assets.h"
#include "engine/constants.h"
#include "engine/engine_channel.h"
#include "engine/template_filler.h"
#include "platform/proxy_record.h"
#include "state/global.h"

#include <QCoreApplication>
#include <QSaveFile>
#include <QScopeGuard>

#include <exception>

QString engineUnreachableText() {
  return QCoreApplication::translate("Errors",
                                     "Cannot connect to the engine; please restart the app.");
}

QString connectionsLeftOpenText(const QString& reason) {
  return QCoreApplication::translate(
             "EngineCenter",
             "Acceleration is off, but the engine did not close its open connections: %1")
      .arg(reason);
}

Request& EngineCenter::request() {
  if (!_request) {
    _request = std::make_unique<Request>();
  }
  return *_request;
}

SystemProxy& EngineCenter::proxyManager() {
  if (!_proxyManager) {
    _proxyManager = createSystemProxy();
  }
  return *_proxyManager;
}

SystemProxyKeeper& EngineCenter::proxyKeeper() {
  if (!_proxyKeeper) {
    // proxyManager() is called here, so the setter always exists before its keeper.
    _proxyKeeper = std::make_unique<SystemProxyKeeper>(
        proxyManager(), QLatin1String(proxyHost), proxyPort, defaultProxyRecordPath(),
        findProxyGuardProgram(QCoreApplication::applicationDirPath()));
  }
  return *_proxyKeeper;
}

void EngineCenter::setProxyManager(std::unique_ptr<SystemProxy> manager) {
  // The keeper is dropped before the setter is replaced, so the next proxyKeeper() builds a new
  // keeper with the new setter.
  _proxyKeeper.reset();
  _proxyManager = std::move(manager);
}

QCoro::Task<> EngineCenter::init() {
  // A refused or silent controller is the same trouble to the user as a wrong answer.
  bool greeted = false;
  // Any AppError from hello counts as not greeted, the same as a status other than 200; other
  // exception types pass through.
  try {
    const Request::Response greeting = co_await request().hello();
    greeted = greeting.status == 200;
  } catch (const AppError&) {  // refused, silent, or cut off: not greeted
  }
  if (!greeted) {
    throw AppError(engineUnreachableText());
  }

  const QString databasePath = Constants::homeDir.value() + QStringLiteral("/Country.mmdb");
  // An existing database the engine accepts is kept and nothing is copied.
  if (co_await EngineChannel::verifyMMDB(databasePath)) {
    co_return;
  }
  const QByteArray shipped = Assets::read(QStringLiteral("assets/Country.mmdb"));
  // Replaced by rename, so an engine that still maps the old file keeps a valid view.
  QSaveFile database(databasePath);
  // A short write or a failed commit both fail, and the old file stays in place because the rename
  // never happens.
  if (!database.open(QIODevice::WriteOnly) || database.write(shipped) != shipped.size() ||
      !database.commit()) {
    throw AppError(QCoreApplication::translate("Errors", "Cannot write %1: %2")
                       .arg(databasePath, database.errorString()));
  }
}

namespace {

constexpr QLatin1String leftoverClearedKey("proxyLeftoverCleared");

}  // namespace

SystemProxyKeeper::Leftover EngineCenter::leftover() {
  // Without preferences, an unrecorded proxy is always treated as ours to clear.
  const bool cleared = Global::prefs && Global::prefs->value(leftoverClearedKey).toBool();
  return cleared ? SystemProxyKeeper::Leftover::theUsers : SystemProxyKeeper::Leftover::ours;
}

QCoro::Task<> EngineCenter::pointSystemProxyAtEngine() {
  co_await proxyKeeper().pointAtEngine(leftover());
  // Checked after pointing; the notice is shown at most once per run.
  if (!proxyManager().reachesSystem()) {
    tellUserToSetProxyByHand();
  }
}

void EngineCenter::tellUserToSetProxyByHand() {
  if (_manualProxyNoticeShown) {
    return;
  }
  _manualProxyNoticeShown = true;
  Global::showToast(Global::texts().setProxyByHand());
}

QCoro::Task<> EngineCenter::openProxy(QJsonObject service) {
  proxyOpening = true;
  // Clears proxyOpening on every exit, including the rethrow below.
  const auto opened = qScopeGuard([] { proxyOpening = false; });
  std::exception_ptr failure;
  try {
    co_await pointSystemProxyAtEngine();
    co_await updateConfig(service);
    co_await request().changeProxy(QStringLiteral("PROXY"), QStringLiteral("velto_node"));
    co_await request().changeProxy(QStringLiteral("chatgpt_group"), QStringLiteral("chatgpt_node"));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Never leave the system pointed at an engine the client believes is off. A
    // failure of the putting back itself must not hide the first error.
    try {
      // A failure of putBack is swallowed so the original error is the one rethrown.
      co_await proxyKeeper().putBack(leftover());
    } catch (const AppError&) {
    }
    std::rethrow_exception(failure);
  }
  // Only a fully successful open sets these; a task that saw openings at 3 and later finds 4 knows
  // another connection has opened since.
  proxyOpen = true;
  ++openings;
}

QCoro::Task<> EngineCenter::updateConfig(QJsonObject service) {
  const QString& templateText = Global::globalMode ? Global::globalData : Global::ruleData;
  const QString config = fillTemplate(templateText, service);
  co_await request().applyConfig(config);
}

QCoro::Task<> EngineCenter::closeProxy(bool bDestroy) {
  // If putBack throws, proxyOpen keeps its value and engine connections are not closed.
  co_await proxyKeeper().putBack(leftover());
  proxyOpen = false;
  // Skipped when quitting, or when nothing has connected in this run.
  if (!bDestroy && Global::everConnected) {
    co_await closeEngineConnections();
  }
}

QCoro::Task<> EngineCenter::closeEngineConnections() {
  // The switch-off has happened once the user's settings are back: an engine that does
  // not answer must not undo it, so it is only told.
  try {
    co_await request().closeAllConnections();
  } catch (const AppError& error) {
    Global::showToast(connectionsLeftOpenText(error.text()));
  }
}

QCoro::Task<> EngineCenter::clearStaleProxy() {
  try {
    co_await closeProxy();
    // The flag is persisted only after closeProxy has returned normally, so a failed put-back is
    // retried under the same leftover rule at the next start.
    if (Global::prefs) {
      Global::persist(leftoverClearedKey, true);
    }
  } catch (const AppError& error) {
    Global::showToast(Global::texts().proxySettingsNotPutBack(error.text()));
  }
}
