/*
 * Fetches a CRL over HTTP with one libcurl easy handle that Open creates and Download reuses. Both
 * go through Get. Open passes no file, so the body callback refuses the first body byte and only
 * the response head, with its Last-Modified time, is read. Download passes a replacement file that
 * takes the body within the byte limit and is committed only after a successful transfer. Close
 * drops the handle, and Download opens again when no handle is open.
 */
#include "engine/crl/http_crl_fetcher.h"

#include <mutex>
#include <string>

#include "platform/files/file_replacement.h"
#include "platform/text.h"

namespace engine {
namespace {

constexpr long kMaxRedirects = 5;

struct Sink {
    platform::FileReplacement* file = nullptr;  // nullptr: stop at the first body byte
    uint64_t max_bytes = 0;
    uint64_t written = 0;
    bool body_started = false;
};

// Returning less than the bytes offered makes libcurl stop the transfer with CURLE_WRITE_ERROR. On
// the head-only request, Get counts that as success once body_started is set.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    sink->body_started = true;
    if (!sink->file)
        return 0;
    // written never exceeds max_bytes, so the subtraction cannot wrap. A chunk that would pass the
    // limit, or that fails to write, ends the transfer.
    if (n > sink->max_bytes - sink->written || !sink->file->Write(std::string_view(data, n)))
        return 0;
    sink->written += n;
    return n;
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

HeaderList RequestHeaders() {
    HeaderList list(nullptr, curl_slist_free_all);
    for (const char* h : {"Accept: */*", "Pragma: no-cache", "Connection: Keep-Alive"}) {
        curl_slist* next = curl_slist_append(list.get(), h);
        if (!next)
            return HeaderList(nullptr, curl_slist_free_all);
        // curl_slist_append returns the list head, which after the first append is the pointer
        // already owned. Releasing before reset keeps that list from being freed. On failure the
        // list still held is freed when `list` goes away.
        list.release();
        list.reset(next);
    }
    return list;
}

}  // namespace

HttpCRLFetcher::HttpCRLFetcher(std::u16string url, CRLFetchOptions options, CRLFetchLimits limits)
    : CRLFetcher(std::move(url), std::move(options), limits) {
    static std::once_flag curl_started;
    // libcurl's global setup runs once per process, before any easy handle is made.
    std::call_once(curl_started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool HttpCRLFetcher::Open(FileTime* remote_time_stamp) {
    Close();
    curl_.reset(curl_easy_init());
    if (!curl_ || !Get(nullptr)) {
        Close();
        return false;
    }
    curl_off_t modified = -1;
    remote_time_stamp_ = {};
    // libcurl reports -1 when the server sent no usable time, and the stamp then stays {0, 0},
    // unknown.
    if (curl_easy_getinfo(curl_.get(), CURLINFO_FILETIME_T, &modified) == CURLE_OK && modified >= 0)
        remote_time_stamp_ = FileTimeFromUnix(modified);
    if (remote_time_stamp)
        *remote_time_stamp = remote_time_stamp_;
    opened_ = true;
    return true;
}

void HttpCRLFetcher::Close() {
    curl_.reset();
    opened_ = false;
}

bool HttpCRLFetcher::Download(const std::filesystem::path& path) {
    if (!opened_ && !Open(nullptr))
        return false;
    platform::FileReplacement file(path, kCrlFileMode);
    return file.IsOpen() && Get(&file) && file.Commit() == platform::kErrorSuccess;
}

bool HttpCRLFetcher::Get(platform::FileReplacement* out) {
    CURL* c = curl_.get();
    // Clears the options of the previous request, so the head-only settings never carry into a
    // download. The handle's open connection is kept for reuse.
    curl_easy_reset(c);
    HeaderList headers = RequestHeaders();
    const std::string url = platform::Utf16ToUtf8(url_);
    Sink sink{out, limits_.max_bytes, 0, false};
    std::string proxy;
    if (options_.use_proxy && !options_.proxy_host.empty()) {
        proxy = platform::Utf16ToUtf8(options_.proxy_host);
        if (options_.proxy_port != 0)
            proxy += ":" + std::to_string(options_.proxy_port);
    }
    const std::string proxy_name = platform::Utf16ToUtf8(options_.proxy_name);
    const std::string proxy_password = platform::Utf16ToUtf8(options_.proxy_password);

    // libcurl does not copy the header list, so `headers` must live until curl_easy_perform
    // returns. Only plain http is allowed, redirects included.
    bool ok = headers && curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_FILETIME, 1L) == CURLE_OK &&
              // An error page is never saved as the CRL.
              curl_easy_setopt(c, CURLOPT_FAILONERROR, out ? 1L : 0L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                               static_cast<long>(limits_.connect_timeout.count())) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                               static_cast<long>(limits_.transfer_timeout.count())) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kCrlStallBytesPerSecond) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                               static_cast<long>(kCrlStallTime.count())) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE,
                               static_cast<curl_off_t>(limits_.max_bytes)) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
              // An empty proxy also keeps the process environment's proxy variables out.
              curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK;
    if (ok && !proxy.empty() && !proxy_name.empty()) {
        ok = curl_easy_setopt(c, CURLOPT_PROXYAUTH, CURLAUTH_BASIC) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxy_name.c_str()) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxy_password.c_str()) == CURLE_OK;
    }
    if (!ok)
        return false;
    const CURLcode result = curl_easy_perform(c);
    // On the head-only request an HTTP error status is not a failure, since CURLOPT_FAILONERROR is
    // off there; only a download checks the status.
    if (!out)
        return result == CURLE_OK || (result == CURLE_WRITE_ERROR && sink.body_started);
    return result == CURLE_OK;
}

}  // namespace engine
