#pragma once

#include <QJsonArray>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QStringList>
#include <QUrl>

// What the page tests share: the two interface locales, the browser stand-in and the
// paths of the requests the backend stand-in logged.

inline const QLocale zhLocale(QLocale::Chinese, QLocale::China);
inline const QLocale enLocale(QLocale::English, QLocale::UnitedStates);

// Takes the addresses handed to the browser (QDesktopServices::setUrlHandler).
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public Q_SLOTS:
  void open(const QUrl& url) { opened.append(url); }
};

// The "path" of each logged request, in order.
QStringList requestPaths(const QJsonArray& requests);
