// Serving a route table on bound TCP sockets, plain or over TLS: one accept
// loop per socket and one serving task per connection, on the process's
// multi-threaded io_context. Nothing of the HTTP library shows here.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "base/result.h"
#include "web/listen.h"
#include "web/router.h"

namespace boost::asio {
class io_context;
}

namespace quelt::web {

// A TLS server configuration (certificate chain and private key).
class TlsConfig;
Result<std::shared_ptr<TlsConfig>> tls_config_load(const std::filesystem::path& cert_pem,
                                                   const std::filesystem::path& key_pem);

// Starts serving `service` on every socket; returns at once. A socket that
// can't be made non-blocking is logged and closed; the others serve until
// the io_context stops.
void listener_socket(boost::asio::io_context& io, std::vector<ListenSocket> sockets,
                     std::shared_ptr<const Service> service, std::shared_ptr<TlsConfig> tls);

}  // namespace quelt::web
