/*
 * Sends the helper's single reply as one sendmsg on the standard input's socket, adding an
 * SCM_RIGHTS control message that carries one descriptor when `descriptor` is not negative.
 */
#include "reply.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

bool sendReply(const std::string& text, int descriptor) {
  iovec part{const_cast<char*>(text.data()), text.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
  if (descriptor >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &descriptor, sizeof(int));
  }
  ssize_t sent = 0;
  do {
    sent = ::sendmsg(STDIN_FILENO, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // A failure such as EPIPE, which MSG_NOSIGNAL keeps from raising a signal, or a send shorter
  // than the text returns false.
  return sent == static_cast<ssize_t>(text.size());
}
