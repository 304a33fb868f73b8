#include "platform/capture_device_linux.h"

#include "capture_protocol.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace cp = capture_protocol;

namespace {

// pkexec's own exit statuses (pkexec(1)).
constexpr int pkexecDismissed = 126;
constexpr int pkexecNotAuthorized = 127;
// The helper closes its side at once after a failure; its exit follows in no time.
constexpr std::chrono::milliseconds exitLimit = std::chrono::seconds(5);

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(std::exchange(other.descriptor_, -1));
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  [[nodiscard]] int get() const { return descriptor_; }
  void reset(int descriptor = -1) {
    if (descriptor_ >= 0) {
      ::close(descriptor_);
    }
    descriptor_ = descriptor;
  }

 private:
  int descriptor_ = -1;
};

// The helper's process, let go of without waiting: a helper still running is deleted once
// it has ended (it ends as soon as its socket closes), so the client never blocks on it
// and no ended helper is left unreaped.
struct LetGo {
  void operator()(QProcess* helper) const {
    if (helper->state() == QProcess::NotRunning) {
      delete helper;
      return;
    }
    QObject::connect(helper, &QProcess::finished, helper, &QObject::deleteLater);
  }
};
using HelperProcess = std::unique_ptr<QProcess, LetGo>;

class HelperCapture final : public Capture {
 public:
  HelperCapture(CaptureDevice device, Descriptor tun, Descriptor link, HelperProcess helper)
      : device_(std::move(device)),
        tun_(std::move(tun)),
        link_(std::move(link)),
        helper_(std::move(helper)) {}

  // The device goes with its last descriptor, which is this one; the helper hears its
  // socket close and exits.
  ~HelperCapture() override {
    tun_.reset();
    link_.reset();
  }

  [[nodiscard]] int descriptor() const override { return tun_.get(); }
  [[nodiscard]] const CaptureDevice& device() const override { return device_; }

 private:
  CaptureDevice device_;
  Descriptor tun_;
  Descriptor link_;
  HelperProcess helper_;
};

struct Reply {
  QHash<QString, QString> fields;
  Descriptor device;
  bool received = false;  // false: the other side closed without a word
};

Reply receiveReply(int socket) {
  Reply reply;
  std::array<char, cp::replyLimit> text{};
  iovec part{text.data(), text.size()};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  ssize_t count = 0;
  do {
    count = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  } while (count < 0 && errno == EINTR);
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
        header->cmsg_len >= CMSG_LEN(sizeof(int))) {
      int descriptor = -1;
      std::memcpy(&descriptor, CMSG_DATA(header), sizeof descriptor);
      reply.device.reset(descriptor);
    }
  }
  if (count <= 0) {
    return reply;
  }
  reply.received = true;
  const QString lines = QString::fromUtf8(text.data(), static_cast<qsizetype>(count));
  for (const QString& line : lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals > 0) {
      reply.fields.insert(line.left(equals), line.mid(equals + 1));
    }
  }
  return reply;
}

// What the end of the helper (or of pkexec before it) without a reply means.
CaptureError errorOfExit(const QProcess& process, const QString& errorOutput) {
  const QString firstLine = errorOutput.trimmed().section(QLatin1Char('\n'), 0, 0);
  if (process.state() != QProcess::NotRunning || process.exitStatus() != QProcess::NormalExit) {
    return {CaptureError::Kind::helperFailed,
            firstLine.isEmpty() ? process.errorString() : firstLine};
  }
  switch (process.exitCode()) {
    case pkexecDismissed:
      return {CaptureError::Kind::dismissed, firstLine};
    case pkexecNotAuthorized:
      return {CaptureError::Kind::notAuthorized, firstLine};
    default:
      return {CaptureError::Kind::helperFailed,
              QCoreApplication::translate("Capture", "exit code %1: %2")
                  .arg(process.exitCode())
                  .arg(firstLine)};
  }
}

CaptureDevice deviceOf(const QHash<QString, QString>& fields) {
  CaptureDevice device;
  device.name = fields.value(QStringLiteral("device"));
  device.ipv4 = fields.value(QStringLiteral("ipv4"));
  device.ipv6 = fields.value(QStringLiteral("ipv6"));
  device.dnsServer = fields.value(QStringLiteral("dns"));
  device.mtu = fields.value(QStringLiteral("mtu")).toInt();
  device.dnsSet = fields.value(QStringLiteral("dns-set")) == QLatin1String("yes");
  device.dnsNote = fields.value(QStringLiteral("dns-note"));
  return device;
}

class HelperCaptureOpener final : public CaptureOpener {
 public:
  explicit HelperCaptureOpener(CaptureHelperLaunch launch) : launch_(std::move(launch)) {}

  QCoro::Task<std::unique_ptr<Capture>> openCapture() override {
    // The opener may be gone by the time the helper answers: nothing of it is used after
    // the first wait.
    const CaptureHelperLaunch launch = launch_;
    if (!QFileInfo(launch.helper).isExecutable()) {
      throw CaptureError(CaptureError::Kind::helperMissing, launch.helper);
    }
    if (!launch.pkexec.isEmpty() && !QFileInfo(launch.pkexec).isExecutable()) {
      throw CaptureError(CaptureError::Kind::helperMissing, launch.pkexec);
    }

    std::array<int, 2> ends{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) {
      throw CaptureError(CaptureError::Kind::helperFailed,
                         QString::fromLocal8Bit(std::strerror(errno)));
    }
    Descriptor mine(ends[0]);
    Descriptor theirs(ends[1]);

    HelperProcess helper(new QProcess);
    helper->setStandardInputFile(QProcess::nullDevice());
    helper->setStandardOutputFile(QProcess::nullDevice());
    // The helper's one line to us is its standard input: the socket's other end, put in
    // place in the child between fork and exec (dup2 is safe there, and leaves the copy
    // without close-on-exec). pkexec keeps standard input and replaces itself with the
    // helper, so the helper's parent is this process, as the helper checks.
    const int helperEnd = theirs.get();
    helper->setChildProcessModifier([helperEnd] { ::dup2(helperEnd, STDIN_FILENO); });
    if (launch.pkexec.isEmpty()) {
      // Nothing of the client's environment: a PKEXEC_UID in it (a client started through
      // pkexec itself) would make the helper look for pkexec's caller on the socket.
      QProcessEnvironment bare;
      bare.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
      helper->setProcessEnvironment(bare);
      helper->setProgram(launch.helper);
    } else {
      helper->setProgram(launch.pkexec);
      helper->setArguments({launch.helper});
    }
    helper->start(QIODevice::ReadOnly);
    if (!co_await qCoro(*helper).waitForStarted()) {
      throw CaptureError(CaptureError::Kind::helperMissing,
                         helper->program() + QStringLiteral(": ") + helper->errorString());
    }
    theirs.reset();  // from here, the helper's end closes when the helper (or pkexec) ends

    [[maybe_unused]] const auto sent =
        ::send(mine.get(), cp::request, sizeof cp::request - 1, MSG_NOSIGNAL);
    // An authorization dialog may be open for as long as the user likes: no time limit.
    QSocketNotifier readable(mine.get(), QSocketNotifier::Read);
    co_await qCoro(&readable, &QSocketNotifier::activated);
    readable.setEnabled(false);
    Reply reply = receiveReply(mine.get());

    if (!reply.received) {
      if (helper->state() != QProcess::NotRunning) {
        co_await qCoro(*helper).waitForFinished(exitLimit);
      }
      throw errorOfExit(*helper, QString::fromLocal8Bit(helper->readAllStandardError()));
    }
    if (reply.fields.value(QStringLiteral("status")) != QLatin1String("ok")) {
      throw CaptureError(
          CaptureError::Kind::helperFailed,
          reply.fields.value(QStringLiteral("reason"),
                             QCoreApplication::translate("Capture", "no reason given")));
    }
    if (reply.device.get() < 0) {
      throw CaptureError(CaptureError::Kind::helperFailed,
                         QCoreApplication::translate("Capture", "the device was not handed over"));
    }
    co_return std::make_unique<HelperCapture>(deviceOf(reply.fields), std::move(reply.device),
                                              std::move(mine), std::move(helper));
  }

 private:
  CaptureHelperLaunch launch_;
};

}  // namespace

CaptureHelperLaunch installedCaptureHelper() {
  const QDir program(QCoreApplication::applicationDirPath());
  CaptureHelperLaunch launch;
  for (const QString& candidate :
       {program.filePath(QStringLiteral("orvan-capture-helper")),
        QDir::cleanPath(program.filePath(QStringLiteral("../lib/orvan/orvan-capture-helper")))}) {
    const QFileInfo file(candidate);
    if (file.isExecutable()) {
      // polkit knows the helper by its real path.
      launch.helper = file.canonicalFilePath();
      break;
    }
  }
  if (launch.helper.isEmpty()) {
    launch.helper =
        QDir::cleanPath(program.filePath(QStringLiteral("../lib/orvan/orvan-capture-helper")));
  }
  if (::geteuid() != 0) {
    launch.pkexec = QStringLiteral("/usr/bin/pkexec");
  }
  return launch;
}

std::unique_ptr<CaptureOpener> createHelperCaptureOpener(CaptureHelperLaunch launch) {
  return std::make_unique<HelperCaptureOpener>(std::move(launch));
}

std::unique_ptr<CaptureOpener> createCaptureOpener() {
  return createHelperCaptureOpener(installedCaptureHelper());
}
