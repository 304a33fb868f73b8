#include "app/icon_font.h"

#include "engine/assets.h"

#include <QFontDatabase>
#include <QPixmapCache>
#include <QRegularExpression>

namespace icons {

QFont font(int pixelSize) {
  static const QString family = [] {
    const QString path = Assets::path(QStringLiteral("assets/iconfont.ttf"));
    const int id = path.isEmpty() ? -1 : QFontDatabase::addApplicationFont(path);
    const QStringList families =
        id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
  }();
  QFont iconFont(family);
  iconFont.setPixelSize(std::max(1, pixelSize));
  return iconFont;
}

QString areaPicture(const QString& code) {
  static const QRegularExpression plainCode(QStringLiteral("^[A-Za-z0-9_-]+$"));
  return plainCode.match(code).hasMatch() ? QStringLiteral("assets/%1.jpg").arg(code) : QString();
}

QPixmap picture(const QString& assetKey) {
  QPixmap pixmap;
  if (!QPixmapCache::find(assetKey, &pixmap)) {
    const QString path = Assets::path(assetKey);
    if (!path.isEmpty() && pixmap.load(path)) {
      QPixmapCache::insert(assetKey, pixmap);
    }
  }
  return pixmap;
}

}  // namespace icons
