#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <array>
#include <functional>

class QLabel;

// The shell's bar of two tabs, home ("加速" / "Home") and account ("我的" / "Mine"): a
// glyph of the icon font over a label each, the selected one in the highlight colour.
// It only reports clicks; the shell decides what a click selects.
class BottomNavigationWidget : public QWidget {
  Q_OBJECT

 public:
  static constexpr int itemCount = 2;
  static inline const QColor unselectedColor = QColor(192, 192, 192);

  // `onTap` is called with the index of the item the user clicked.
  BottomNavigationWidget(int index, std::function<void(int)> onTap, QWidget* parent = nullptr);

  // Shows item `index` as selected.
  void setIndex(int index);
  [[nodiscard]] int index() const { return index_; }

  // Brings texts (the application's language), sizes (the height ratio) and colours
  // (the selection) up to date.
  void build();

  [[nodiscard]] QAbstractButton* item(int index) const { return items_.at(index).button; }
  [[nodiscard]] QLabel* iconOf(int index) const { return items_.at(index).icon; }
  [[nodiscard]] QLabel* labelOf(int index) const { return items_.at(index).label; }

 private:
  struct Item {
    QAbstractButton* button = nullptr;
    QLabel* icon = nullptr;
    QLabel* label = nullptr;
  };

  int index_;
  std::function<void(int)> onTap_;
  std::array<Item, itemCount> items_;
};
