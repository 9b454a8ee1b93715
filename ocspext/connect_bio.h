#pragma once

#include <openssl/bio.h>

#include <string>

#include "ocspext/exchange_bounds.h"
#include "platform/crypt/openssl_ptr.h"

// The system's socket connect BIO ("socket connect"): OpenSSL's connect BIO controls, plus a
// time-out that bounds the wait for the socket before every send and receive of a non-blocking
// BIO, and the bounds of the whole exchange, which no wait (name lookup included) outlasts. It
// sits under an SSL BIO for https responders.
// This transport (the BIO, its bounded waits and its name lookup) talks to sockets, poll and
// eventfd directly rather than through platform/: it is OpenSSL's BIO contract turned into
// system calls, and nothing else in the system needs that layer.
namespace ocspext {

// OpenSSL 3 uses 148 for a control of its own (BIO_C_SET_MD_CTX), so the time-out has this one;
// the argument is milliseconds, values below 1 leave the time-out as it is.
inline constexpr int kCtrlSetConnectTimeout = 1148;
// The argument is a pointer to the ExchangeBounds, which are copied.
inline constexpr int kCtrlSetExchangeBounds = 1149;
inline constexpr long kDefaultConnectTimeoutMs = 5000;

// The method; OpenSSL's BIO_set_conn_hostname, BIO_set_conn_port, BIO_set_nbio, BIO_do_connect,
// BIO_get_conn_hostname, BIO_get_conn_port and BIO_get_fd work on it.
const BIO_METHOD* ConnectBioMethod();

inline long SetConnectTimeout(BIO* bio, long milliseconds) {
    return BIO_ctrl(bio, kCtrlSetConnectTimeout, milliseconds, nullptr);
}
inline long SetExchangeBounds(BIO* bio, const ExchangeBounds& bounds) {
    return BIO_ctrl(bio, kCtrlSetExchangeBounds, 0, const_cast<ExchangeBounds*>(&bounds));
}

// A non-blocking connection to a responder, not yet connected (BIO_do_connect does that): the
// connect BIO for host and port (an empty port is left unset) with the time-out and the
// exchange's bounds, and for TLS a client SSL BIO in front that sends the host name and takes a
// peer's close without close_notify as the end of data. nullptr when it cannot be set up.
platform::crypt::BioPtr NewResponderBio(const std::string& host, const std::string& port, bool tls,
                                        long timeout_ms, const ExchangeBounds& bounds = {});

}  // namespace ocspext
