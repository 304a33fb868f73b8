#include "widgets/accessible_control.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace accessibleControl {

namespace {

constexpr const char* roleProperty = "orvanAccessibleRole";
constexpr const char* checkedProperty = "orvanAccessibleChecked";
constexpr const char* selectedProperty = "orvanAccessibleSelected";
constexpr const char* busyProperty = "orvanAccessibleBusy";
constexpr const char* decorativeProperty = "orvanAccessibleDecorative";

bool flag(const QWidget& widget, const char* name) { return widget.property(name).toBool(); }

// One of our controls: role and states from the widget's properties, name and description
// from its accessible name and description. Of what it holds only the parts that have a
// role of their own are shown (an area picture); labels and glyphs are its own painting.
class AccessibleControl : public QAccessibleWidget {
 public:
  AccessibleControl(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

  // The role is read each time: a row becomes a list entry after it was made.
  [[nodiscard]] QAccessible::Role role() const override {
    return static_cast<QAccessible::Role>(widget()->property(roleProperty).toInt());
  }

  [[nodiscard]] int childCount() const override { return static_cast<int>(parts().size()); }
  [[nodiscard]] QAccessibleInterface* child(int index) const override {
    const QList<QWidget*> shown = parts();
    return index >= 0 && index < shown.size()
               ? QAccessible::queryAccessibleInterface(shown.at(index))
               : nullptr;
  }
  [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override {
    return child == nullptr
               ? -1
               : static_cast<int>(parts().indexOf(qobject_cast<QWidget*>(child->object())));
  }

  [[nodiscard]] QString text(QAccessible::Text kind) const override {
    switch (kind) {
      case QAccessible::Name:
        return widget()->accessibleName();
      case QAccessible::Description:
        return widget()->accessibleDescription();
      default:
        return QAccessibleWidget::text(kind);
    }
  }

  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    const QWidget& control = *widget();
    if (control.property(checkedProperty).isValid()) {
      state.checkable = true;
      state.checked = flag(control, checkedProperty);
    }
    if (control.property(selectedProperty).isValid()) {
      state.selectable = true;
      state.selected = flag(control, selectedProperty);
    }
    state.busy = flag(control, busyProperty);
    return state;
  }

  [[nodiscard]] QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    if (acts()) {
      names.prepend(mainAction());
    }
    return names;
  }

  void doAction(const QString& name) override {
    if (!acts() || name != mainAction()) {
      QAccessibleWidget::doAction(name);
      return;
    }
    QWidget* control = widget();
    if (!control->isEnabled()) {
      return;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      button->click();
      return;
    }
    // Rows act on Space as on a click: the same path as the keyboard's.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(control, &press);
    QApplication::sendEvent(control, &release);
  }

  [[nodiscard]] QStringList keyBindingsForAction(const QString& name) const override {
    if (name == mainAction()) {
      return {QStringLiteral("Space")};
    }
    return QAccessibleWidget::keyBindingsForAction(name);
  }

 private:
  [[nodiscard]] QList<QWidget*> parts() const {
    QList<QWidget*> shown;
    for (QObject* child : widget()->children()) {
      if (child->isWidgetType() && child->property(roleProperty).isValid() &&
          !static_cast<QWidget*>(child)->isHidden()) {
        shown.append(static_cast<QWidget*>(child));
      }
    }
    return shown;
  }

  // Pictures and alerts only show.
  [[nodiscard]] bool acts() const {
    return role() != QAccessible::Graphic && role() != QAccessible::AlertMessage;
  }

  [[nodiscard]] QString mainAction() const {
    return widget()->property(checkedProperty).isValid()
               ? QAccessibleActionInterface::toggleAction()
               : QAccessibleActionInterface::pressAction();
  }
};

// A glyph or picture: no name, no text, nothing to do.
class AccessibleDecoration : public QAccessibleWidget {
 public:
  explicit AccessibleDecoration(QWidget* widget)
      : QAccessibleWidget(widget, QAccessible::Graphic) {}

  [[nodiscard]] QString text(QAccessible::Text kind) const override {
    return kind == QAccessible::Name ? widget()->accessibleName() : QString();
  }
  [[nodiscard]] int childCount() const override { return 0; }
  [[nodiscard]] QAccessibleInterface* child(int /*index*/) const override { return nullptr; }
};

QAccessibleInterface* factory(const QString& /*className*/, QObject* object) {
  if (object == nullptr || !object->isWidgetType()) {
    return nullptr;
  }
  auto* widget = static_cast<QWidget*>(object);
  if (flag(*widget, decorativeProperty)) {
    return new AccessibleDecoration(widget);
  }
  const QVariant role = widget->property(roleProperty);
  if (!role.isValid()) {
    return nullptr;
  }
  return new AccessibleControl(widget, static_cast<QAccessible::Role>(role.toInt()));
}

}  // namespace

void install() { QAccessible::installFactory(factory); }

namespace {

// Drops what Qt may have described of the widget already (it describes a widget as soon as
// it announces a change, from its constructor on), so the next description is ours.
void forgetDescription(QWidget& widget) {
  if (const QAccessible::Id known =
          QAccessible::uniqueId(QAccessible::queryAccessibleInterface(&widget))) {
    QAccessible::deleteAccessibleInterface(known);
  }
}

}  // namespace

void setRole(QWidget& widget, QAccessible::Role role) {
  const QVariant before = widget.property(roleProperty);
  widget.setProperty(roleProperty, static_cast<int>(role));
  if (!before.isValid()) {
    forgetDescription(widget);
  }
}

void setChecked(QWidget& widget, bool checked) {
  const QVariant before = widget.property(checkedProperty);
  widget.setProperty(checkedProperty, checked);
  if (before.isValid() && before.toBool() != checked) {
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(&widget, changed);
    QAccessible::updateAccessibility(&event);
  }
}

void setSelected(QWidget& widget, bool selected) {
  const QVariant before = widget.property(selectedProperty);
  widget.setProperty(selectedProperty, selected);
  if (before.isValid() && before.toBool() != selected) {
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(&widget, changed);
    QAccessible::updateAccessibility(&event);
  }
}

void setBusy(QWidget& widget, bool busy) {
  const bool before = flag(widget, busyProperty);
  widget.setProperty(busyProperty, busy);
  if (before != busy) {
    QAccessible::State changed;
    changed.busy = true;
    QAccessibleStateChangeEvent event(&widget, changed);
    QAccessible::updateAccessibility(&event);
  }
}

void setDecorative(QWidget& widget) {
  widget.setProperty(decorativeProperty, true);
  // A label made with its glyph has been described as a text already.
  forgetDescription(widget);
}

void announceChange(QWidget& widget) {
  QAccessibleEvent name(&widget, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&name);
  QAccessibleEvent description(&widget, QAccessible::DescriptionChanged);
  QAccessible::updateAccessibility(&description);
}

void announceAlert(QWidget& widget) {
  QAccessibleEvent alert(&widget, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

}  // namespace accessibleControl
