#include "platform/motion_preference.h"

#include <gio/gio.h>

#include <memory>

namespace {

struct SchemaUnref {
  void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

constexpr const char* interfaceSchemaId = "org.gnome.desktop.interface";
constexpr const char* animationsKey = "enable-animations";

}  // namespace

bool desktopWantsReducedMotion() {
  // Looked up before it is opened: GSettings aborts the process on a schema that is not
  // installed, and a desktop other than GNOME may well not have it.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) {
    return false;
  }
  const std::unique_ptr<GSettingsSchema, SchemaUnref> schema(
      g_settings_schema_source_lookup(source, interfaceSchemaId, TRUE));
  if (!schema || g_settings_schema_has_key(schema.get(), animationsKey) == FALSE) {
    return false;
  }
  const std::unique_ptr<GSettings, GObjectUnref> settings(
      g_settings_new_full(schema.get(), nullptr, nullptr));
  return g_settings_get_boolean(settings.get(), animationsKey) == FALSE;
}
