#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

// A named channel of method calls between the client's logic and the program hosting it
// (the runner): a call has a method name and arguments, and gets exactly one answer — a
// value, or "not implemented" when the other side does not know the method. The answer
// may come later; the caller awaits it.
class MethodChannel : public QObject {
  Q_OBJECT

 public:
  struct Result {
    enum class Kind { value, notImplemented, error };
    Kind kind = Kind::notImplemented;
    QVariant value;
    QString errorMessage;

    static Result success(QVariant answer) { return {Kind::value, std::move(answer), {}}; }
    static Result notImplementedResult() { return {Kind::notImplemented, {}, {}}; }
    [[nodiscard]] bool isValue() const { return kind == Kind::value; }
  };
  using Reply = std::function<void(Result)>;
  using Handler =
      std::function<void(const QString& method, const QVariant& arguments, Reply reply)>;

  explicit MethodChannel(QString name, QObject* parent = nullptr);

  [[nodiscard]] const QString& name() const { return name_; }

  // The host side: answers every call. Without a handler every call is not implemented.
  void setMethodCallHandler(Handler handler);

  // The caller side.
  QCoro::Task<Result> invokeMethod(QString method, QVariant arguments = {});

 Q_SIGNALS:
  void answered(quint64 call, const MethodChannel::Result& result);

 private:
  QString name_;
  Handler handler_;
  quint64 nextCall_ = 0;
};
