#include "engine/engine_channel.h"

#include "app/app_error.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QLibrary>
#include <QStringDecoder>

#include <chrono>
#include <cstring>

namespace {

// The engine library stays loaded for the life of the process: the binding's function
// pointers point into it.
std::shared_ptr<QLibrary> openEngineLibrary(const QString& path) {
  auto library = std::make_shared<QLibrary>(path);
  if (!library->load()) {
    throw AppError(QCoreApplication::translate("Errors", "Cannot open the engine library: %1")
                       .arg(library->errorString()));
  }
  return library;
}

bool succeeded(unsigned char result) { return result == 1; }

}  // namespace

QStringList EngineChannel::libraryPlaces(const QString& programDir) {
  const QDir program(programDir);
  QStringList places{program.filePath(QStringLiteral("proxyengine")),
                     QDir::cleanPath(program.filePath(QStringLiteral("../lib/orvan/proxyengine")))};
#ifdef Q_OS_MACOS
  places.append(QDir::cleanPath(program.filePath(QStringLiteral("../Frameworks/proxyengine"))));
#endif
  return places;
}

std::shared_ptr<QLibrary> EngineChannel::openLibraryFor(const QString& programDir) {
  QStringList tried;
  for (const QString& place : libraryPlaces(programDir)) {
    auto library = std::make_shared<QLibrary>(place);
    if (library->load()) {
      return library;
    }
    tried.append(library->errorString());
  }
  throw AppError(QCoreApplication::translate("Errors", "Cannot open the engine library: %1")
                     .arg(tried.join(QStringLiteral("; "))));
}

void EngineChannel::init() {
  if (_engine) {
    throw AppError(QStringLiteral("The engine library is already bound"));
  }
  bind(openLibraryFor(QCoreApplication::applicationDirPath()));
}

void EngineChannel::init(const QString& libraryPath) {
  if (_engine) {
    throw AppError(QStringLiteral("The engine library is already bound"));
  }
  bind(openEngineLibrary(libraryPath));
}

void EngineChannel::bind(std::shared_ptr<QLibrary> library) {
  _engine = std::make_unique<EngineBinding>(
      [library](const char* name) { return library->resolve(name); });
}

EngineBinding& EngineChannel::engine() {
  if (!_engine) {
    throw AppError(QStringLiteral("The engine library is not bound yet"));
  }
  return *_engine;
}

QCoro::Task<std::optional<QString>> EngineChannel::getHomeDir() {
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  co_return QString();
}

QCoro::Task<bool> EngineChannel::setHomeDir(QString directory) {
  const QByteArray text = directory.toUtf8();
  co_return succeeded(engine().SetHomeDir(text.constData()));
}

QCoro::Task<QString> EngineChannel::startRust(QString address) {
  const QByteArray text = address.toUtf8();
  const char* reply = engine().StartRust(text.constData());
  if (reply == nullptr) {
    throw AppError(QCoreApplication::translate(
        "Errors", "The engine did not start its controller (no address returned)"));
  }
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString decoded =
      decoder.decode(QByteArrayView(reply, static_cast<qsizetype>(std::strlen(reply))));
  if (decoder.hasError()) {
    throw AppError(QCoreApplication::translate(
        "Errors", "The engine returned a controller address that is not UTF-8"));
  }
  co_return decoded;
}

QCoro::Task<bool> EngineChannel::setConfig(QString file) {
  const QByteArray text = file.toUtf8();
  co_return succeeded(engine().SetConfig(text.constData()));
}

QCoro::Task<bool> EngineChannel::startService() { co_return succeeded(engine().StartService()); }

QCoro::Task<bool> EngineChannel::verifyMMDB(QString path) {
  const QByteArray text = path.toUtf8();
  co_return succeeded(engine().VerifyMMDB(text.constData()));
}

QCoro::Task<std::optional<bool>> EngineChannel::setVPNConfig() {
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  co_return true;
}
