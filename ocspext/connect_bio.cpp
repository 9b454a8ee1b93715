/*
 * Implements an OpenSSL connect BIO over plain sockets, so that every blocking step is bounded.
 * Each BIO owns a ConnectState with host, port, socket and connect step. The first read, write or
 * state-machine control runs the lookup and connect. Waits go through WaitWithin, limited by the
 * per-wait time-out and by the exchange's bounds. Host, port, non-blocking mode, time-out and
 * bounds must be set through the controls before that first I/O. NewResponderBio assembles one
 * such BIO, optionally below a TLS client BIO.
 */
#include "ocspext/connect_bio.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include "ocspext/name_lookup.h"
#include "ocspext/ocsp_errors.h"

namespace ocspext {
namespace {

// The function name in error records: logs and their readers know it by this name.
constexpr const char* kFunction = "BIO_s_connect";

// The step is also what the info callback receives as its state argument.
enum class ConnectStep { kBefore, kBlockedConnect, kConnected };

// kSeenWritable lets a write that follows a completed connect, or another write, skip its poll; a
// read resets it.
enum ReadinessMark { kNotSeen = 0, kSeenWritable = 1, kSeenReadable = 2 };

struct ConnectState {
    ConnectStep step = ConnectStep::kBefore;
    std::string host;
    std::string port;
    bool non_blocking = false;
    int fd = -1;
    // A bound on each single wait, not on the whole exchange; the exchange's limit comes from
    // bounds.
    long timeout_ms = kDefaultConnectTimeoutMs;
    ExchangeBounds bounds;
    int readiness = kNotSeen;
    BIO_info_cb* info_callback = nullptr;
};

ConnectState* StateOf(BIO* bio) {
    return static_cast<ConnectState*>(BIO_get_data(bio));
}

// Going back to kBefore means the next I/O starts over with a fresh lookup and connect.
void CloseSocket(ConnectState* state) {
    if (state->fd >= 0)
        close(state->fd);
    state->fd = -1;
    state->step = ConnectStep::kBefore;
    state->readiness = kNotSeen;
}

void Notify(BIO* bio, ConnectState* state, int result) {
    if (state->info_callback != nullptr)
        state->info_callback(bio, static_cast<int>(state->step), result);
}

bool RetryableErrno(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == EINPROGRESS;
}

// Tries each address once; a connect still running on a non-blocking socket is left for the
// state machine to wait for.
int OpenSocket(ConnectState* state) {
    if (state->host.empty()) {
        ERR_raise(ERR_LIB_BIO, BIO_R_NO_HOSTNAME_OR_SERVICE_SPECIFIED);
        return -1;
    }
    if (state->port.empty()) {
        ERR_raise(ERR_LIB_BIO, BIO_R_NO_PORT_DEFINED);
        return -1;
    }
    // The lookup itself is bounded by the exchange's bounds. Every outcome but kFound records an
    // error and fails the connect.
    NameLookup lookup = LookUpName(state->host, state->port, state->bounds);
    switch (lookup.outcome) {
        case LookupOutcome::kFound:
            break;
        case LookupOutcome::kFailed:
            ERR_raise_data(ERR_LIB_BIO, BIO_R_LOOKUP_RETURNED_NOTHING, "%s",
                           gai_strerror(lookup.error));
            return -1;
        case LookupOutcome::kTimedOut:
            ERR_raise_data(ERR_LIB_BIO, BIO_R_LOOKUP_RETURNED_NOTHING, "name lookup timed out");
            return -1;
        case LookupOutcome::kAbandoned:
            RaiseError(kFunction, ERR_LIB_OCSP, kReasonExchangeAbandoned);
            return -1;
    }
    int last_error = 0;
    for (addrinfo* address = lookup.addresses.get(); address != nullptr;
         address = address->ai_next) {
        // Close-on-exec is always set; non-blocking only when the BIO was put in that mode before
        // the connect.
        int type = address->ai_socktype | SOCK_CLOEXEC | (state->non_blocking ? SOCK_NONBLOCK : 0);
        int fd = socket(address->ai_family, type, address->ai_protocol);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
        if (connect(fd, address->ai_addr, address->ai_addrlen) == 0) {
            state->fd = fd;
            state->step = ConnectStep::kConnected;
            break;
        }
        // A connect that is still running ends the address loop, so the remaining addresses are
        // not tried even if this one later fails.
        if (errno == EINPROGRESS && state->non_blocking) {
            state->fd = fd;
            state->step = ConnectStep::kBlockedConnect;
            break;
        }
        // errno is saved before close, which may change it.
        last_error = errno;
        close(fd);
    }
    // If the lookup gave no addresses at all, last_error stays 0 in the system error record.
    if (state->fd < 0) {
        ERR_raise_data(ERR_LIB_SYS, last_error, "calling connect()");
        ERR_raise_data(ERR_LIB_BIO, BIO_R_CONNECT_ERROR, "host=%s:%s", state->host.c_str(),
                       state->port.c_str());
        return -1;
    }
    return 1;
}

// Waits for the socket at most the time-out, and never past the exchange's deadline: 1 ready,
// 0 timed out, -1 failed or abandoned.
int WaitForSocket(ConnectState* state, short events) {
    switch (WaitWithin(state->fd, events, state->bounds,
                       std::chrono::milliseconds(state->timeout_ms))) {
        case BoundedWait::kReady:
            return 1;
        case BoundedWait::kTimedOut:
            return 0;
        case BoundedWait::kAbandoned:
            RaiseError(kFunction, ERR_LIB_OCSP, kReasonExchangeAbandoned);
            return -1;
        case BoundedWait::kFailed:
            break;
    }
    // Only kFailed reaches here; errno is still the one left by the failed poll.
    ERR_raise_data(ERR_LIB_SYS, errno, "calling poll()");
    return -1;
}

// The connect state machine. A connect still in progress is waited for (at most the time-out)
// and then judged by the socket's pending error: a refusal or an unreachable host is a failed
// connect, never a connection that later fails to send.
int RunStateMachine(BIO* bio, ConnectState* state) {
    // A successful open leaves either kConnected (immediate connect) or kBlockedConnect (still in
    // progress), and the next block handles the second case.
    if (state->step == ConnectStep::kBefore) {
        int opened = OpenSocket(state);
        if (opened <= 0) {
            Notify(bio, state, opened);
            return opened;
        }
    }
    if (state->step == ConnectStep::kBlockedConnect) {
        const int ready = WaitForSocket(state, POLLOUT);
        int pending = 0;
        socklen_t length = sizeof pending;
        // SO_ERROR gives the outcome of the asynchronous connect, e.g. ECONNREFUSED. If getsockopt
        // fails, its own errno is treated as the pending error.
        if (ready > 0 && getsockopt(state->fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
            pending = errno;
        if (ready <= 0 || pending != 0) {
            // A time-out and a pending error each add their own record, while an abandoned or
            // failed wait was already recorded by WaitForSocket. Every case then adds
            // BIO_R_NBIO_CONNECT_ERROR.
            if (ready == 0)
                ERR_raise_data(ERR_LIB_BIO, BIO_R_CONNECT_TIMEOUT, "host=%s:%s",
                               state->host.c_str(), state->port.c_str());
            else if (pending != 0)
                ERR_raise_data(ERR_LIB_SYS, pending, "calling connect()");
            ERR_raise(ERR_LIB_BIO, BIO_R_NBIO_CONNECT_ERROR);
            CloseSocket(state);
            Notify(bio, state, -1);
            return -1;
        }
        // Completion of the connect was seen as POLLOUT, so the first write need not poll again.
        state->readiness = kSeenWritable;
        state->step = ConnectStep::kConnected;
    }
    Notify(bio, state, 1);
    return 1;
}

int ConnectWrite(BIO* bio, const char* data, int length) {
    ConnectState* state = StateOf(bio);
    // Connects on first use; a failed or timed-out connect is returned as the write's result.
    if (state->step != ConnectStep::kConnected) {
        int connected = RunStateMachine(bio, state);
        if (connected <= 0)
            return connected;
    }
    // Example: connect, write (no poll), write (no poll), read (sets readable), then write (polls
    // for POLLOUT).
    if (state->non_blocking && state->readiness != kSeenWritable) {
        int ready = WaitForSocket(state, POLLOUT);
        if (ready <= 0)
            return ready;
        state->readiness = kSeenWritable;
    }
    BIO_clear_retry_flags(bio);
    // MSG_NOSIGNAL makes a peer that has closed give EPIPE instead of raising SIGPIPE.
    ssize_t sent = send(state->fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    // The retry flag is set for retryable errno values, but the return value stays -1.
    if (sent < 0 && RetryableErrno(errno))
        BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int ConnectRead(BIO* bio, char* data, int length) {
    ConnectState* state = StateOf(bio);
    if (state->step != ConnectStep::kConnected) {
        int connected = RunStateMachine(bio, state);
        if (connected <= 0)
            return connected;
    }
    // In non-blocking mode every read first waits for POLLIN within the time-out and bounds.
    if (state->non_blocking) {
        int ready = WaitForSocket(state, POLLIN);
        if (ready <= 0)
            return ready;
        state->readiness = kSeenReadable;
    }
    BIO_clear_retry_flags(bio);
    // recv returns 0 once the peer has closed.
    ssize_t received = recv(state->fd, data, static_cast<size_t>(length), 0);
    if (received < 0 && RetryableErrno(errno))
        BIO_set_retry_read(bio);
    return static_cast<int>(received);
}

int ConnectPuts(BIO* bio, const char* text) {
    // puts writes the text without its terminating NUL.
    return ConnectWrite(bio, text, static_cast<int>(std::char_traits<char>::length(text)));
}

long ConnectControl(BIO* bio, int command, long number, void* pointer) {
    ConnectState* state = StateOf(bio);
    switch (command) {
        case BIO_CTRL_RESET:
            // Reset closes the socket but keeps host, port, mode, time-out and bounds.
            CloseSocket(state);
            return 0;
        case BIO_C_DO_STATE_MACHINE:
            // A connected BIO answers 1 without touching the socket.
            return state->step == ConnectStep::kConnected ? 1 : RunStateMachine(bio, state);
        case BIO_C_SET_CONNECT:
            if (pointer == nullptr)
                return 0;
            // BIO_set_conn_hostname passes 0 and BIO_set_conn_port passes 1; any other number is
            // refused.
            if (number == 0) {
                state->host = static_cast<const char*>(pointer);
                return 1;
            }
            if (number == 1) {
                state->port = static_cast<const char*>(pointer);
                return 1;
            }
            return 0;
        case BIO_C_GET_CONNECT: {
            if (pointer == nullptr || (number != 0 && number != 1))
                return 0;
            const std::string& text = number == 0 ? state->host : state->port;
            *static_cast<const char**>(pointer) = text.empty() ? nullptr : text.c_str();
            return 1;
        }
        case BIO_C_SET_NBIO:
            state->non_blocking = number != 0;
            return 1;
        case kCtrlSetConnectTimeout:
            // Values below 1 keep the current time-out, yet the call still reports success.
            if (number >= 1)
                state->timeout_ms = number;
            return 1;
        case kCtrlSetExchangeBounds:
            if (pointer == nullptr)
                return 0;
            // The bounds are copied, so the caller's object need not outlive the BIO.
            state->bounds = *static_cast<const ExchangeBounds*>(pointer);
            return 1;
        case BIO_C_GET_FD:
            // Without a socket this returns -1 and leaves *pointer untouched.
            if (state->fd < 0)
                return -1;
            if (pointer != nullptr)
                *static_cast<int*>(pointer) = state->fd;
            return state->fd;
        case BIO_CTRL_GET_CLOSE:
            // The shutdown flag decides whether ConnectDestroy closes the socket.
            return BIO_get_shutdown(bio);
        case BIO_CTRL_SET_CLOSE:
            BIO_set_shutdown(bio, static_cast<int>(number));
            return 1;
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_DUP: {
            // The copy connects on its own; its time-out starts at the default again, and it
            // keeps the exchange's bounds.
            BIO* copy = static_cast<BIO*>(pointer);
            // The copy's state was made by ConnectCreate, and neither fd nor step is copied, so
            // the copy starts at kBefore.
            ConnectState* target = StateOf(copy);
            target->host = state->host;
            target->port = state->port;
            target->non_blocking = state->non_blocking;
            target->info_callback = state->info_callback;
            target->bounds = state->bounds;
            return 1;
        }
        case BIO_CTRL_GET_CALLBACK:
            if (pointer == nullptr)
                return 0;
            *static_cast<BIO_info_cb**>(pointer) = state->info_callback;
            return 1;
        default:
            return 0;
    }
}

long ConnectCallbackControl(BIO* bio, int command, BIO_info_cb* callback) {
    // Only setting the callback is supported; getting it goes through ConnectControl.
    if (command != BIO_CTRL_SET_CALLBACK)
        return 0;
    StateOf(bio)->info_callback = callback;
    return 1;
}

int ConnectCreate(BIO* bio) {
    // The BIO's data pointer owns the state from here on, until ConnectDestroy takes it back.
    BIO_set_data(bio, std::make_unique<ConnectState>().release());
    BIO_set_init(bio, 1);
    return 1;
}

int ConnectDestroy(BIO* bio) {
    // Taking the pointer back into a unique_ptr frees the state on every path. A BIO without state
    // returns 0.
    std::unique_ptr<ConnectState> state(StateOf(bio));
    if (!state)
        return 0;
    // With the shutdown flag cleared, the socket stays open for whoever holds its descriptor.
    if (BIO_get_shutdown(bio) != 0)
        CloseSocket(state.get());
    BIO_set_data(bio, nullptr);
    BIO_set_init(bio, 0);
    return 1;
}

BIO_METHOD* MakeMethod() {
    BIO_METHOD* method = BIO_meth_new(
        BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "socket connect");
    if (method == nullptr)
        return nullptr;
    BIO_meth_set_write(method, ConnectWrite);
    BIO_meth_set_read(method, ConnectRead);
    BIO_meth_set_puts(method, ConnectPuts);
    BIO_meth_set_ctrl(method, ConnectControl);
    BIO_meth_set_callback_ctrl(method, ConnectCallbackControl);
    BIO_meth_set_create(method, ConnectCreate);
    BIO_meth_set_destroy(method, ConnectDestroy);
    return method;
}

bool IsAddressLiteral(const std::string& host) {
    // The buffer is sized for IPv6, the larger of the two address forms.
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

const BIO_METHOD* ConnectBioMethod() {
    // One method for the life of the process, as OpenSSL's own methods are.
    static BIO_METHOD* method = MakeMethod();
    return method;
}

platform::crypt::BioPtr NewResponderBio(const std::string& host, const std::string& port, bool tls,
                                        long timeout_ms, const ExchangeBounds& bounds) {
    const BIO_METHOD* method = ConnectBioMethod();
    // If the method could not be created, no BIO is made.
    if (method == nullptr)
        return nullptr;
    platform::crypt::BioPtr connection(BIO_new(method));
    // An empty port leaves the port unset, so the first I/O fails in OpenSocket with
    // BIO_R_NO_PORT_DEFINED.
    if (!connection || BIO_set_conn_hostname(connection.get(), host.c_str()) != 1 ||
        (!port.empty() && BIO_set_conn_port(connection.get(), port.c_str()) != 1)) {
        return nullptr;
    }
    // Always non-blocking, so every connect, read and write wait passes through WaitForSocket and
    // its limits.
    BIO_set_nbio(connection.get(), 1);
    SetConnectTimeout(connection.get(), timeout_ms);
    SetExchangeBounds(connection.get(), bounds);
    if (!tls)
        return connection;

    platform::crypt::SslCtxPtr context(SSL_CTX_new(TLS_client_method()));
    if (!context)
        return nullptr;
    // SSL_MODE_AUTO_RETRY makes reads and writes retry internally after non-application records
    // instead of returning a retry.
    SSL_CTX_set_mode(context.get(), SSL_MODE_AUTO_RETRY);
    // Responders often close without close_notify; the response is complete at end of data.
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    // The 1 puts the TLS BIO in client mode.
    platform::crypt::BioPtr ssl(BIO_new_ssl(context.get(), 1));
    SSL* session = nullptr;
    if (!ssl || BIO_get_ssl(ssl.get(), &session) != 1 || session == nullptr)
        return nullptr;
    // Server Name Indication is sent only for host names; a literal IP address is not allowed as
    // SNI.
    if (!IsAddressLiteral(host) && SSL_set_tlsext_host_name(session, host.c_str()) != 1)
        return nullptr;
    // The connect BIO is released to the chain below the TLS BIO, which now carries both.
    BIO_push(ssl.get(), connection.release());
    return ssl;
}

}  // namespace ocspext
