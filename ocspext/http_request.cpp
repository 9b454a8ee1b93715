/*
 * Sends one HTTP/1.0 POST carrying a DER OCSP request, reads the reply until the peer ends it, and
 * decodes it. PostOcspRequest checks the head's texts, writes head and body through WriteAll, and
 * collects the reply within the deadline and size limit. It then hands the reply to
 * ParseOcspHttpResponse, which checks the status line, skips the header lines and requires the
 * body to be exactly one DER OCSPResponse. exchange->status takes the status whenever its line
 * arrived, even when the exchange fails. Each failure raises an error under kFunction and returns
 * nullptr.
 */
#include "ocspext/http_request.h"

#include <openssl/err.h>

#include <string_view>

#include "ocspext/ocsp_errors.h"

namespace ocspext {
namespace {

// The function name in error records: logs and their readers know it by this name.
constexpr const char* kFunction = "OCSP_sendreq_bio";
using Clock = std::chrono::steady_clock;

void Raise(int reason) {
    RaiseError(kFunction, ERR_LIB_OCSP, reason);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    // substr clamps to the text's length, so a text shorter than the prefix compares unequal
    // instead of throwing.
    return text.substr(0, prefix.size()) == prefix;
}

// Texts that go into the request head must not be able to end a line or the head.
bool SafeHeaderText(std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // CR, LF, the other control bytes and DEL are refused; bytes from 0x80 up pass.
        if (byte < 0x20 || byte == 0x7f)
            return false;
    }
    return true;
}

struct HostHeader {
    bool present = false;
    std::string host;
    std::string port;
};

// An absolute URL names the host itself (the proxy case); otherwise the connect BIO below,
// reached through any SSL BIO in front, does.
HostHeader FindHost(BIO* bio, const char* path) {
    HostHeader header;
    std::string_view text(path);
    if (StartsWith(text, "http:") || StartsWith(text, "https:")) {
        char* host = nullptr;
        char* port = nullptr;
        char* url_path = nullptr;
        int tls = 0;
        // When parsing fails, the error it queued is cleared and present stays false, so no Host
        // header is sent. All three strings are freed on both paths.
        if (OCSP_parse_url(path, &host, &port, &url_path, &tls) == 1) {
            header.present = true;
            header.host = host;
            header.port = port != nullptr ? port : "";
        } else {
            ERR_clear_error();
        }
        OPENSSL_free(host);
        OPENSSL_free(port);
        OPENSSL_free(url_path);
        return header;
    }
    // A connect BIO with no host name set gives no Host header.
    const char* host = BIO_get_conn_hostname(bio);
    if (host != nullptr) {
        const char* port = BIO_get_conn_port(bio);
        header.present = true;
        header.host = host;
        header.port = port != nullptr ? port : "";
    }
    return header;
}

bool WriteAll(BIO* bio, const std::string& bytes, Clock::time_point end) {
    size_t done = 0;
    while (done < bytes.size()) {
        int written = BIO_write(bio, bytes.data() + done, static_cast<int>(bytes.size() - done));
        if (written > 0) {
            done += static_cast<size_t>(written);
            continue;
        }
        // A zero result, or an error that is not a retry, fails at once. A retry is repeated only
        // until end.
        if (written < 0 && BIO_should_retry(bio) && Clock::now() < end)
            continue;
        return false;
    }
    for (;;) {
        // A non-blocking BIO, such as an SSL BIO in front, may need the flush retried too.
        if (BIO_flush(bio) > 0)
            return true;
        if (!BIO_should_retry(bio) || Clock::now() >= end)
            return false;
    }
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

struct StatusLine {
    int32_t status = 0;
    std::string_view status_text;
    std::string_view reason;
    size_t end = 0;  // offset of the line's '\n'
};

// status-line = protocol 1*WSP status-digits [1*WSP reason] (CR)LF, within kMaxStatusLineBytes
bool ParseStatusLine(std::string_view reply, StatusLine* parsed) {
    // Only the first 512 bytes are searched, so a longer line, or one whose '\n' has not arrived,
    // is not a status line.
    size_t line_end = reply.substr(0, kMaxStatusLineBytes).find('\n');
    if (line_end == std::string_view::npos)
        return false;
    std::string_view line = reply.substr(0, line_end);
    size_t at = 0;
    while (at < line.size() && !IsSpace(line[at]))
        ++at;
    size_t word_end = at;
    while (at < line.size() && IsSpace(line[at]))
        ++at;
    // Needs a non-empty protocol word, whitespace, then a digit. For "HTTP/1.0 200 OK\r\n",
    // word_end is 8 and at is 9, giving status 200 and reason "OK" once the '\r' is trimmed.
    if (word_end == 0 || at == word_end || at >= line.size() || line[at] < '0' || line[at] > '9')
        return false;
    size_t digits_start = at;
    int32_t status = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        // At most 9 digits, so the status stays below 1,000,000,000 and fits int32_t.
        if (at - digits_start >= 9)
            return false;
        status = status * 10 + (line[at] - '0');
        ++at;
    }
    // Digits must end the line or be followed by whitespace, so "200x" is refused.
    if (at < line.size() && !IsSpace(line[at]))
        return false;
    parsed->status = status;
    parsed->status_text = line.substr(digits_start, at - digits_start);
    while (at < line.size() && IsSpace(line[at]))
        ++at;
    // status_text and reason are views into reply and live only as long as its bytes.
    parsed->reason = line.substr(at);
    while (!parsed->reason.empty() && IsSpace(parsed->reason.back()))
        parsed->reason.remove_suffix(1);
    parsed->end = line_end;
    return true;
}

// An exchange cut short still reports the status when its line had arrived.
void NoteStatus(const std::string& received, HttpExchange* exchange) {
    StatusLine parsed;
    // When no status line is found, status keeps its value, which PostOcspRequest set to 0.
    if (ParseStatusLine(received, &parsed))
        exchange->status = parsed.status;
}

}  // namespace

// HTTP-message = status-line *(header-line) (CR)LF body
// body         = DER OCSPResponse, nothing after it
OCSP_RESPONSE* ParseOcspHttpResponse(const unsigned char* data, size_t length,
                                     HttpExchange* exchange) {
    std::string_view reply(reinterpret_cast<const char*>(data), length);
    StatusLine parsed;
    if (!ParseStatusLine(reply, &parsed)) {
        Raise(kReasonServerResponseParseError);
        return nullptr;
    }
    // The status is stored before the check, so a refused reply still reports it.
    exchange->status = parsed.status;
    int32_t status = parsed.status;
    std::string_view status_text = parsed.status_text;
    std::string_view reason = parsed.reason;
    size_t line_end = parsed.end;
    if (status != 200) {
        // The added text reads, for example, "Code=404,Reason=Not Found".
        RaiseErrorWithData(kFunction, ERR_LIB_OCSP, kReasonServerResponseError,
                           {"Code=", std::string(status_text), ",Reason=", std::string(reason)});
        return nullptr;
    }

    // Each header line ends at '\n' and its content is ignored. An empty line or a bare "\r" ends
    // the head, and a head with no such line means no content.
    size_t cursor = line_end + 1;
    for (;;) {
        size_t next = reply.find('\n', cursor);
        if (next == std::string_view::npos) {
            Raise(kReasonNoContent);
            return nullptr;
        }
        std::string_view header = reply.substr(cursor, next - cursor);
        cursor = next + 1;
        if (header.empty() || header == "\r")
            break;
    }
    const auto* body = data + cursor;
    // cursor is at most length, because it is one past a '\n' found in reply. An empty body fails
    // to decode.
    long body_length = static_cast<long>(length - cursor);
    const unsigned char* end = body;
    OCSP_RESPONSE* response = d2i_OCSP_RESPONSE(nullptr, &end, body_length);
    // Bytes left after the DER response make the whole reply fail.
    if (response != nullptr && end != body + body_length) {
        OCSP_RESPONSE_free(response);
        response = nullptr;
    }
    if (response == nullptr)
        RaiseError(kFunction, ERR_LIB_OCSP, ERR_R_NESTED_ASN1_ERROR);
    return response;
}

OCSP_RESPONSE* PostOcspRequest(BIO* bio, const char* path, OCSP_REQUEST* request,
                               HttpExchange* exchange) {
    exchange->status = 0;
    // One absolute end for writing and reading, taken from the remaining time given in the
    // exchange.
    Clock::time_point end = Clock::now() + exchange->deadline;
    HostHeader host = FindHost(bio, path);
    // Every text is checked before anything is written.
    if (!SafeHeaderText(path) || !SafeHeaderText(host.host) || !SafeHeaderText(host.port) ||
        !SafeHeaderText(exchange->credential)) {
        RaiseError(kFunction, ERR_LIB_OCSP, ERR_R_PASSED_INVALID_ARGUMENT);
        return nullptr;
    }
    // The first call only measures. The second call below writes into the space reserved after the
    // head and advances body past it.
    int der_length = i2d_OCSP_REQUEST(request, nullptr);
    if (der_length <= 0) {
        RaiseError(kFunction, ERR_LIB_OCSP, ERR_R_NESTED_ASN1_ERROR);
        return nullptr;
    }

    std::string message = std::string("POST ") + path +
                          " HTTP/1.0\r\nContent-Type: application/ocsp-request\r\n"
                          "Content-Length: " +
                          std::to_string(der_length) + "\r\n";
    if (host.present) {
        message += "Host: " + host.host;
        // Port 80 is left out and any other port is appended, for example "Host: name:8080".
        if (!host.port.empty() && host.port != "80")
            message += ":" + host.port;
        message += "\r\n";
    }
    if (!exchange->credential.empty())
        message += "Proxy-Authorization: Basic " + exchange->credential + "\r\n";
    message += "\r\n";
    size_t head_length = message.size();
    message.resize(head_length + static_cast<size_t>(der_length));
    auto* body = reinterpret_cast<unsigned char*>(message.data() + head_length);
    i2d_OCSP_REQUEST(request, &body);
    if (!WriteAll(bio, message, end)) {
        Raise(kReasonServerWriteError);
        return nullptr;
    }

    std::string received;
    char chunk[kReadChunkBytes];
    // The mark separates errors queued by BIO_read from older ones. ERR_pop_to_mark drops them on
    // a clean end; ERR_clear_last_mark keeps them beneath the error raised here.
    ERR_set_mark();
    for (;;) {
        // Checked before each read; a single read is bounded by the connect BIO's own time-out and
        // bounds.
        if (Clock::now() >= end) {
            ERR_clear_last_mark();
            NoteStatus(received, exchange);
            Raise(kReasonExchangeTimedOut);
            return nullptr;
        }
        int count = BIO_read(bio, chunk, sizeof chunk);
        if (count > 0) {
            // Checked before appending, so a reply one byte over 4 MiB is refused whole.
            if (received.size() + static_cast<size_t>(count) > kMaxHttpResponseBytes) {
                ERR_clear_last_mark();
                NoteStatus(received, exchange);
                Raise(kReasonResponseTooLarge);
                return nullptr;
            }
            received.append(chunk, static_cast<size_t>(count));
            continue;
        }
        if (count < 0 && BIO_should_retry(bio))
            continue;
        // A reset that follows a whole status line ends the data: a proxy that refuses a
        // request sends its status and resets the connection without reading the body.
        StatusLine status_line;
        // A count of 0 is the peer's close and ends the data. A failed read ends it too when a
        // whole status line is already in.
        if (count == 0 || ParseStatusLine(received, &status_line)) {
            ERR_pop_to_mark();
            break;
        }
        ERR_clear_last_mark();
        NoteStatus(received, exchange);
        Raise(kReasonServerReadError);
        return nullptr;
    }
    // A body cut short by a reset is caught here, when it fails to decode.
    return ParseOcspHttpResponse(reinterpret_cast<const unsigned char*>(received.data()),
                                 received.size(), exchange);
}

}  // namespace ocspext
