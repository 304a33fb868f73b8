#include "platform/system_proxy_setters.h"

#include "app/app_error.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QJsonValue>

#include <gio/gio.h>

#include <array>
#include <memory>
#include <optional>

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using SettingsHandle = std::unique_ptr<GSettings, GObjectUnref>;

struct SchemaUnref {
  void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
using SchemaHandle = std::unique_ptr<GSettingsSchema, SchemaUnref>;

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantHandle = std::unique_ptr<GVariant, VariantUnref>;

struct KeyUnref {
  void operator()(GSettingsSchemaKey* key) const { g_settings_schema_key_unref(key); }
};
using KeyHandle = std::unique_ptr<GSettingsSchemaKey, KeyUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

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

  [[nodiscard]] QString string(const char* key) const {
    const std::unique_ptr<gchar, GFree> value(g_settings_get_string(settings_.get(), key));
    return QString::fromUtf8(value.get());
  }

  [[nodiscard]] int integer(const char* key) const {
    return g_settings_get_int(settings_.get(), key);
  }

  // The value the user set, in GVariant's text form with its type, or nothing when the
  // key is only at its default.
  [[nodiscard]] std::optional<QString> userValueText(const char* key) const {
    const VariantHandle value(g_settings_get_user_value(settings_.get(), key));
    if (!value) {
      return std::nullopt;
    }
    const std::unique_ptr<gchar, GFree> text(g_variant_print(value.get(), TRUE));
    return QString::fromUtf8(text.get());
  }

  // Sets a key from userValueText's form; text the key's type cannot hold is refused.
  void setValueText(const char* key, const QString& text) {
    requireKey(key);
    const KeyHandle schemaKey(g_settings_schema_get_key(schema_.get(), key));
    const QByteArray utf8 = text.toUtf8();
    VariantHandle value(g_variant_parse(g_settings_schema_key_get_value_type(schemaKey.get()),
                                        utf8.constData(), nullptr, nullptr, nullptr));
    if (!value || g_settings_schema_key_range_check(schemaKey.get(), value.get()) == FALSE) {
      throw AppError(QCoreApplication::translate(
                         "SystemProxy", "The saved proxy setting %1 %2 cannot be restored.")
                         .arg(id_, QString::fromUtf8(key)));
    }
    // Parsed values are not floating: GSettings takes its own reference, ours goes here.
    check(g_settings_set_value(settings_.get(), key, value.get()), key);
  }

  void reset(const char* key) {
    requireKey(key);
    g_settings_reset(settings_.get(), key);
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

// Everything the setter writes or a user's own proxy is made of, per schema; the main
// schema comes last so that its mode is restored after the addresses. The HTTP
// password is not here on purpose: it stays where it is.
struct SnapshotSchema {
  const char* id;
  std::array<const char*, 5> keys;  // unused places are null
};
constexpr std::array<SnapshotSchema, 5> snapshotSchemas{{
    {"org.gnome.system.proxy.http",
     {"host", "port", "enabled", "use-authentication", "authentication-user"}},
    {"org.gnome.system.proxy.https", {"host", "port"}},
    {"org.gnome.system.proxy.socks", {"host", "port"}},
    {"org.gnome.system.proxy.ftp", {"host", "port"}},
    {proxySchemaId, {"autoconfig-url", "ignore-hosts", "mode"}},
}};

class GnomeSystemProxy final : public SystemProxy {
 public:
  QCoro::Task<QJsonObject> snapshot() override {
    QJsonObject snapshot;
    for (const SnapshotSchema& schema : snapshotSchemas) {
      const ProxySettings settings(schema.id);
      QJsonObject values;
      for (const char* key : schema.keys) {
        if (key == nullptr || !settings.hasKey(key)) {
          continue;
        }
        const std::optional<QString> text = settings.userValueText(key);
        values.insert(QLatin1String(key), text ? QJsonValue(*text) : QJsonValue());
      }
      snapshot.insert(QLatin1String(schema.id), values);
    }
    co_return snapshot;
  }

  QCoro::Task<> restore(QJsonObject snapshot) override {
    const SyncOnExit sync;
    // One refused key must not keep the others from coming back; the first refusal is
    // reported once everything else is in place.
    std::optional<AppError> firstRefusal;
    for (const SnapshotSchema& schema : snapshotSchemas) {
      const QJsonObject values = snapshot.value(QLatin1String(schema.id)).toObject();
      ProxySettings settings(schema.id);
      for (const char* key : schema.keys) {
        if (key == nullptr || !values.contains(QLatin1String(key)) || !settings.hasKey(key)) {
          continue;
        }
        const QJsonValue value = values.value(QLatin1String(key));
        try {
          if (value.isString()) {
            settings.setValueText(key, value.toString());
          } else {
            settings.reset(key);
          }
        } catch (const AppError& refusal) {
          if (!firstRefusal) {
            firstRefusal = refusal;
          }
        }
      }
    }
    if (firstRefusal) {
      throw *firstRefusal;
    }
    co_return;
  }

  QCoro::Task<bool> pointsAt(QString host, quint16 port) override {
    const ProxySettings proxy(proxySchemaId);
    if (proxy.string("mode") != u"manual") {
      co_return false;
    }
    for (const char* id : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https"}) {
      const ProxySettings settings(id);
      if (settings.string("host") == host && settings.integer("port") == port) {
        co_return true;
      }
    }
    co_return false;
  }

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
