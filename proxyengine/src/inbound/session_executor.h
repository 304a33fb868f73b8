// The executor every session of the mixed port runs on. One alias, so that what a session
// runs on changes in one line.
#pragma once

#include <boost/asio/any_io_executor.hpp>

namespace orvan::engine {

using SessionExecutor = boost::asio::any_io_executor;

}  // namespace orvan::engine
