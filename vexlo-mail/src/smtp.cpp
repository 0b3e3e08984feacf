/*
 * Sends a built message over SMTP with libcurl and reduces any failure to a MailError. One handle
 * is set up per call, the message text is fed to it through a read callback, and after a failure
 * the reply code and curl result are gathered into an SmtpFailure, logged and classified.
 */
#include "vexlo/mail/smtp.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>

#include "vexlo/core/mail.hpp"
#include "vexlo/mail/message.hpp"

namespace vexlo::mail {

namespace {

// Reading position in a message text it does not own; the text must outlive the transfer.
struct Upload {
    const std::string* data;
    std::size_t offset = 0;
};

// Copies the next piece and moves the offset on. With 16384-byte buffers a 40000-byte message goes
// out as 16384, 16384 and 7232 bytes; a return of 0 means the end.
std::size_t read_part(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, up->data->size() - up->offset);
    std::memcpy(buffer, up->data->data() + up->offset, n);
    up->offset += n;
    return n;
}

bool tls_code(CURLcode c) {
    switch (c) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT: return true;
        default: return false;
    }
}

// The client would not go on: no STARTTLS where required, no shared
// mechanism, or a reply it cannot use.
bool refused_by_client(CURLcode c) {
    return c == CURLE_USE_SSL_FAILED || c == CURLE_WEIRD_SERVER_REPLY || c == CURLE_LOGIN_DENIED ||
           c == CURLE_AUTH_ERROR;
}

// Frees the handle and recipient list on each way out of send(). libcurl does not copy the list,
// so it has to live until the transfer is over.
struct Easy {
    CURL* h = curl_easy_init();
    curl_slist* rcpt = nullptr;
    ~Easy() {
        if (rcpt) curl_slist_free_all(rcpt);
        if (h) curl_easy_cleanup(h);
    }
};

}  // namespace

std::optional<MailError> SmtpMailer::send(const core::mail::MailAccount& account, const std::string& password,
                                          const BuiltMessage& message) const {
    Easy e;
    if (!e.h) return MailError::Connection;
    const bool ssl = account.security == core::mail::MailSecurity::Ssl;
    const std::string url = (ssl ? "smtps://" : "smtp://") + account.host + ":" + std::to_string(account.port);
    Upload upload{&message.data};
    bool ok = curl_easy_setopt(e.h, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, "smtp,smtps") == CURLE_OK;
    if (!ok) return MailError::Connection;
    // Without implicit TLS the connection starts in plain text; this setting makes curl give up,
    // before login, if the server cannot upgrade it.
    if (!ssl) curl_easy_setopt(e.h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name.
    curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYHOST, 2L);
    // With no file given, libcurl keeps its default certificate authorities.
    if (!ca_file_.empty()) curl_easy_setopt(e.h, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(e.h, CURLOPT_USERNAME, account.email.c_str());
    curl_easy_setopt(e.h, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(e.h, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");
    curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT, 60L);
    // This limits the wait for a server reply, not the whole transfer, so a long upload may take
    // more than 60 seconds.
    curl_easy_setopt(e.h, CURLOPT_SERVER_RESPONSE_TIMEOUT, 60L);
    curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
    // libcurl copies string options, so the temporary may go at the end of the line.
    curl_easy_setopt(e.h, CURLOPT_MAIL_FROM, ("<" + message.from + ">").c_str());
    for (const auto& to : message.to) e.rcpt = curl_slist_append(e.rcpt, ("<" + to + ">").c_str());
    curl_easy_setopt(e.h, CURLOPT_MAIL_RCPT, e.rcpt);
    curl_easy_setopt(e.h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e.h, CURLOPT_READFUNCTION, read_part);
    curl_easy_setopt(e.h, CURLOPT_READDATA, &upload);
    curl_easy_setopt(e.h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.data.size()));
    const CURLcode rc = curl_easy_perform(e.h);
    if (rc == CURLE_OK) return std::nullopt;
    if (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT || rc == CURLE_FAILED_INIT)
        return MailError::Connection;
    SmtpFailure f;
    long code = 0;
    curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &code);
    // A success code such as 250, left from an earlier step before the line broke, is not a
    // refusal and leaves the code unset.
    if (code >= 400 && code <= 599) f.code = static_cast<std::uint16_t>(code);
    f.timeout = rc == CURLE_OPERATION_TIMEDOUT;
    f.tls = tls_code(rc);
    // A server's 535 also makes curl report a denied login, so a reply code takes precedence over
    // this flag.
    f.connection = !f.code && refused_by_client(rc);
    std::fprintf(stderr, "[mail] send failed: %s\n", debug_form(f).c_str());
    return classify(f);
}

}  // namespace vexlo::mail
