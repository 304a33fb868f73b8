#pragma once

#include <QJsonObject>
#include <QString>

// Fills a configuration template with one server's credentials. Seven placeholders are
// replaced, one after the other, at every place they occur on the whole text, so a value
// inserted earlier is itself subject to the later rows:
//
//   "11.11.11.11"                 host          text
//   "11111"                       port          decimal integer
//   "nmfxv_ovaqifon"              secret        text
//   "placeholder-sni.orvan.test"  sni           text
//   "22.22.22.22"                 gpt_host      text
//   "22222"                       gpt_port      decimal integer
//   "qpqqd_hsl_vmuhcfpe"          gpt_password  text
//
// The values come from the network, and the templates put every text placeholder inside a
// double-quoted string, so text values are escaped for such a string: a quote, backslash
// or line break in a value stays inside its own field and cannot add configuration.
// A missing field, or one of the wrong kind, raises AppError before anything is filled.
QString fillTemplate(const QString& templateText, const QJsonObject& service);

// A text escaped for use inside a double-quoted string of the engine's configuration.
QString escapeForQuotedString(const QString& value);
