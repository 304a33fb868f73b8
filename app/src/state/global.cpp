#include "state/global.h"

#include "app/toast_overlay.h"
#include "state/profile.h"

#include <deploy_settings.h>

const AssetCipher& Global::encrypter() {
  static const AssetCipher cipher = AssetCipher::fromText(deploy::assetKey, deploy::assetIv);
  return cipher;
}

const AssetCipher::Counter& Global::iv() { return encrypter().initialCounter(); }

void Global::setState() {
  if (currentState) {
    currentState->requestBuild();
  }
}

void Global::showToast(const QString& text) {
  if (!_toastWindow) {
    _pendingToast = text;
    _toastPending = true;
    return;
  }
  ToastOverlay::show(_toastWindow, text, Profile::heightRatio);
}

void Global::setToastWindow(QWidget* window) {
  _toastWindow = window;
  if (_toastWindow && _toastPending) {
    _toastPending = false;
    ToastOverlay::show(_toastWindow, std::exchange(_pendingToast, QString()), Profile::heightRatio);
  }
}
