#pragma once

#include "app/page.h"
#include "state/vpn_state.h"

#include <QColor>
#include <QCoroTask>
#include <QString>

class AppLocalizations;
class ConnectButton;
class QLabel;
class QSpacerItem;
class QVBoxLayout;
class PromotionTile;
class ViewItemWidget;

// The first tab of the home shell, where acceleration is switched on and off: the chosen
// area (a row leading to the area list), the connection state, the time connected and the
// connect control; while connected also the traffic (the rates and this session's totals,
// under the time) and the link to the web-site navigation. Creating it
// registers the device or refreshes the account information, and shows the backend's
// notice when one is announced. It holds no connection logic: it shows the state machine's
// fields and hands clicks to Global::wantProxy.
class HomePage : public Page {
  Q_OBJECT

 public:
  static constexpr int pageNumber = 1;
  static constexpr int stateTextSize = 18;
  static constexpr int timeTextSize = 30;
  static constexpr int rateTextSize = 15;
  static constexpr int totalTextSize = 12;

  // Starts initData, without waiting for it.
  explicit HomePage(QWidget* parent = nullptr);
  ~HomePage() override;

  void build() override;

  // The start sequence: register the device when there is no account yet, else refresh
  // the account information and show the notice it announces, if this page is still the
  // visible one by then. Runs on safely when the page goes while it waits.
  QCoro::Task<> initData();
  // Connects as a click would, once per run, when the user asked for it at start.
  static void connectAtStartOnce();

  // The colour of the connect control's disc, and the state's name in `texts`.
  static QColor connectionColorState(VpnState state);
  static QString connectionState(VpnState state, const AppLocalizations& texts);

  [[nodiscard]] ViewItemWidget* areaRow() const { return areaRow_; }
  [[nodiscard]] QLabel* stateText() const { return stateText_; }
  [[nodiscard]] QLabel* timeText() const { return timeText_; }
  [[nodiscard]] QLabel* rateText() const { return rateText_; }
  [[nodiscard]] QLabel* totalText() const { return totalText_; }
  [[nodiscard]] ConnectButton* connectButton() const { return connectButton_; }
  [[nodiscard]] PromotionTile* promotionTile() const { return promotionTile_; }

 Q_SIGNALS:
  // The user asked for the area list while disconnected. Whoever opens the list builds
  // this page again once the list has closed, whatever was picked.
  void areaListRequested();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void openAreaList();
  void openPromotion();
  void placePromotionTile();
  void applySizes(qreal heightRatio);

  ViewItemWidget* areaRow_;
  QLabel* stateText_;
  QLabel* timeText_;
  QLabel* rateText_;
  QLabel* totalText_;
  ConnectButton* connectButton_;
  PromotionTile* promotionTile_;
  QVBoxLayout* column_;
  // The gaps between the row, the state, the time, the traffic and the control, scaled
  // with the page.
  QSpacerItem* rowGap_;
  QSpacerItem* stateGap_;
  QSpacerItem* trafficGap_;
  QSpacerItem* rateGap_;
  QSpacerItem* timeGap_;
  qreal appliedHeightRatio_ = 0;  // none yet
};
