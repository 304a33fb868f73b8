#include "inbound/session_control.h"

namespace orvan::engine {

namespace asio = boost::asio;

asio::awaitable<void> send(Stream& stream, std::string_view bytes) {
  boost::system::error_code ignored;
  co_await stream.writeAll(asio::buffer(bytes), ignored);
}

asio::awaitable<void> reply(SessionControl& control, std::string_view bytes) {
  control.replied = true;
  co_await send(*control.client, bytes);
}

}  // namespace orvan::engine
