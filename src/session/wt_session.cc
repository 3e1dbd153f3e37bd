#include "session/wt_session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace quelt::session {

std::function<void(std::function<void(CertHash)>)> wt_cert_hash_source(boost::asio::io_context& io,
                                                                       std::shared_ptr<wt::WtCertState> state) {
  return [&io, state](std::function<void(CertHash)> done) {
    boost::asio::co_spawn(
        io,
        [state, done = std::move(done)]() -> boost::asio::awaitable<void> {
          // A renewal that is due happens inside the request that finds it due.
          co_await wt::wt_cert_renew_if_due(state);
          done(wt::wt_cert_current_hash(*state));
        },
        boost::asio::detached);
  };
}

}  // namespace quelt::session
