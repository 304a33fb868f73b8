#include "inbound/session_control.h"

#include "relay/deadline.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvan::engine {

namespace asio = boost::asio;

namespace {

// How long, and how much, a closing session still reads from a client that keeps sending.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 16 * 1024 * 1024;

}  // namespace

asio::awaitable<void> send(Stream& stream, std::string_view bytes) {
  boost::system::error_code ignored;
  co_await stream.writeAll(asio::buffer(bytes), ignored);
}

asio::awaitable<void> reply(SessionControl& control, std::string_view bytes) {
  control.replied = true;
  co_await send(*control.client, bytes);
}

asio::awaitable<void> closeAfterLastAnswer(TcpStream& client, BufferPool& buffers) {
  auto& socket = client.socket();
  if (!socket.is_open()) co_return;
  // Closing with bytes of the client's still unread (the body of a refused request, the
  // requests pipelined behind it) makes the kernel answer with a reset, which may reach
  // the client before it has read its answer, and the answer is lost. So the sending side
  // ends first, and what the client still sends is read and dropped until it ends too;
  // briefly and boundedly: a client that keeps on sending is cut off then.
  // Every session ends here, most of them with nothing left to read: the buffer is
  // borrowed only once bytes are there, and given back before the next wait.
  client.shutdownSend();
  const auto deadline = DeadlineClock::now() + kLingerTime;
  for (std::size_t drained = 0; drained < kLingerBytes;) {
    auto waited = co_await withDeadline(
        socket.async_wait(asio::ip::tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable)),
        deadline);
    if (!waited || std::get<0>(*waited)) break;
    boost::system::error_code ec;
    const auto sink = buffers.acquire();
    drained += client.readReady(asio::buffer(sink.get(), BufferPool::kBufferSize), ec);
    if (ec && ec != asio::error::would_block) break;
  }
  client.close();
}

}  // namespace orvan::engine
