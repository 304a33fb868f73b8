#include "platform/system_proxy_setters.h"

#include "app/app_error.h"

#include <QCoreApplication>

#include <gio/gio.h>

#include <memory>

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using SettingsHandle = std::unique_ptr<GSettings, GObjectUnref>;

struct SchemaUnref {
  void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
using SchemaHandle = std::unique_ptr<GSettingsSchema, SchemaUnref>;

constexpr const char* proxySchemaId = "org.gnome.system.proxy";

SchemaHandle lookUpSchema(const char* id) {
  // The default source is null when no schema is installed at all.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) {
    return nullptr;
  }
  return SchemaHandle(g_settings_schema_source_lookup(source, id, TRUE));
}

// One schema of GNOME's proxy settings, opened only after it was found, with writes that
// report a refusal (a locked key, a read-only backend) instead of dropping it.
class ProxySettings {
 public:
  explicit ProxySettings(const char* id) : id_(QString::fromUtf8(id)), schema_(lookUpSchema(id)) {
    if (!schema_) {
      throw AppError(QCoreApplication::translate("SystemProxy",
                                                 "The GNOME proxy settings (%1) are not installed.")
                         .arg(id_));
    }
    settings_.reset(g_settings_new_full(schema_.get(), nullptr, nullptr));
  }

  [[nodiscard]] bool hasKey(const char* key) const {
    return g_settings_schema_has_key(schema_.get(), key) != FALSE;
  }

  void setString(const char* key, const QString& value) {
    requireKey(key);
    const QByteArray utf8 = value.toUtf8();
    check(g_settings_set_string(settings_.get(), key, utf8.constData()), key);
  }

  void setInt(const char* key, int value) {
    requireKey(key);
    check(g_settings_set_int(settings_.get(), key, value), key);
  }

  void setBoolean(const char* key, bool value) {
    requireKey(key);
    check(g_settings_set_boolean(settings_.get(), key, value ? TRUE : FALSE), key);
  }

 private:
  // GSettings answers a key the schema lacks with a critical warning; an older or patched
  // schema is the system's fault, not a reason to write nothing without a word.
  void requireKey(const char* key) const {
    if (!hasKey(key)) {
      throw AppError(
          QCoreApplication::translate("SystemProxy", "The GNOME proxy setting %1 has no key %2.")
              .arg(id_, QString::fromUtf8(key)));
    }
  }

  void check(gboolean written, const char* key) const {
    if (written == FALSE) {
      throw AppError(QCoreApplication::translate(
                         "SystemProxy", "The system refused to change the proxy setting %1 %2.")
                         .arg(id_, QString::fromUtf8(key)));
    }
  }

  QString id_;
  SchemaHandle schema_;
  SettingsHandle settings_;
};

// Written values must reach the backend before the client moves on (or quits): another
// process reads them, not us.
struct SyncOnExit {
  SyncOnExit() = default;
  SyncOnExit(const SyncOnExit&) = delete;
  SyncOnExit& operator=(const SyncOnExit&) = delete;
  ~SyncOnExit() { g_settings_sync(); }
};

class GnomeSystemProxy final : public SystemProxy {
 public:
  QCoro::Task<> setProxy(Kind kind, QString host, quint16 port) override {
    const SyncOnExit sync;
    ProxySettings proxy(proxySchemaId);
    // The address goes in before the mode: whoever reacts to "manual" reads a complete
    // proxy.
    if (kind == Kind::http) {
      ProxySettings http("org.gnome.system.proxy.http");
      http.setString("host", host);
      http.setInt("port", port);
      http.setBoolean("enabled", true);
    } else {
      ProxySettings https("org.gnome.system.proxy.https");
      https.setString("host", host);
      https.setInt("port", port);
    }
    proxy.setString("mode", QStringLiteral("manual"));
    co_return;
  }

  QCoro::Task<> clean() override {
    const SyncOnExit sync;
    ProxySettings proxy(proxySchemaId);
    // Off first, so no application sees a half-cleared manual proxy.
    proxy.setString("mode", QStringLiteral("none"));
    proxy.setString("autoconfig-url", QString());
    for (const char* id : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https",
                           "org.gnome.system.proxy.socks"}) {
      ProxySettings settings(id);
      settings.setString("host", QString());
      settings.setInt("port", 0);
      if (settings.hasKey("enabled")) {
        settings.setBoolean("enabled", false);
      }
    }
    co_return;
  }

  [[nodiscard]] bool reachesSystem() const override { return true; }
  [[nodiscard]] QString name() const override { return QStringLiteral("gnome"); }
};

}  // namespace

bool gnomeProxySchemaInstalled() { return lookUpSchema(proxySchemaId) != nullptr; }

std::unique_ptr<SystemProxy> createGnomeSystemProxy() {
  return std::make_unique<GnomeSystemProxy>();
}
