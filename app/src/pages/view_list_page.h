#pragma once

#include "app/page.h"
#include "widgets/alert_dialog.h"

#include <QList>
#include <QPointer>
#include <QString>

class QLabel;
class QVBoxLayout;
class TitleBar;
class ToggleSwitch;
class ViewItemWidget;

// The area list: one row per area the backend offers, in its order, the chosen ones
// marked (by name), and the switch for global routing. A pick chooses the area for the
// next connection and closes the list; it never touches a running connection. The page
// keeps no state of its own: the marks and the switch are drawn from the shared state at
// every build.
class ViewListPage : public Page {
  Q_OBJECT

 public:
  static constexpr int pageNumber = 4;
  // Sizes before scaling by the height ratio.
  static constexpr qreal rowGap = 18;
  static constexpr qreal rowCornerRadius = 10;
  static constexpr qreal rowIconSize = 30;
  static constexpr qreal switchLabelSize = 14;
  static constexpr qreal warningSize = 16;

  explicit ViewListPage(QWidget* parent = nullptr);
  ~ViewListPage() override;

  // Opens the list over the page stack; the page below builds again when it closes.
  static ViewListPage* open();

  void build() override;

  // One area as a row shows it.
  struct Area {
    QString code;
    QString name;
  };

  // Chooses `area` and closes the list with true.
  void pick(const Area& area);
  // What a click on the global-routing switch does: off at once, on after a confirmation.
  void toggleGlobalMode();
  // Closes the list with `picked` as its result.
  void close(bool picked);

  [[nodiscard]] TitleBar* titleBar() const { return titleBar_; }
  [[nodiscard]] ToggleSwitch* globalSwitch() const { return globalSwitch_; }
  [[nodiscard]] QLabel* globalLabel() const { return globalLabel_; }
  [[nodiscard]] const QList<ViewItemWidget*>& rows() const { return rows_; }
  // The open confirmation of global routing, if any.
  [[nodiscard]] AlertDialog* confirmation() const { return confirmation_; }

 Q_SIGNALS:
  // The list closed: true after a pick, false after the back action.
  void closed(bool picked);

 private:
  void updateRows();

  TitleBar* titleBar_;
  ToggleSwitch* globalSwitch_;
  QLabel* globalLabel_;
  QVBoxLayout* list_;
  QList<ViewItemWidget*> rows_;
  // The area each row shows, from the build that drew it: a click picks what the user
  // saw, even when an answer has replaced the list since.
  QList<Area> rowAreas_;
  QPointer<AlertDialog> confirmation_;
  bool closing_ = false;
};
