#include "state/global.h"

#include "app/toast_overlay.h"
#include "state/profile.h"
#include "widgets/tray_look.h"

#include <deploy_settings.h>

const AssetCipher& Global::encrypter() {
  static const AssetCipher cipher = AssetCipher::fromText(deploy::assetKey, deploy::assetIv);
  return cipher;
}

const AssetCipher::Counter& Global::iv() { return encrypter().initialCounter(); }

void Global::adjustHeightRatio() {
  if (!currentState) {
    return;
  }
  const QWidget* window = currentState->window();
  Profile::windowSize = QSizeF(window->size());
  Profile::heightRatio = heightRatioFor(Profile::windowSize.height());
  currentState->requestBuild();
}

void Global::setState() {
  showConnectionInTray();
  if (currentState) {
    currentState->requestBuild();
  }
}

void Global::showToast(const QString& text) {
  if (!appWindow) {
    _pendingToast = text;
    _toastPending = true;
    return;
  }
  ToastOverlay::show(appWindow, text, Profile::heightRatio);
}

void Global::setAppWindow(QWidget* window) {
  appWindow = window;
  if (appWindow && _toastPending) {
    _toastPending = false;
    ToastOverlay::show(appWindow, std::exchange(_pendingToast, QString()), Profile::heightRatio);
  }
}
