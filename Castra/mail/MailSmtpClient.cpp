/*
 * Hands one composed mail to libcurl, which runs the whole SMTP exchange inside a single blocking
 * call. SmtpSendMail builds the recipient list and sets up a fresh handle, and ReadText then
 * supplies the text piece by piece from the position kept in TUpload. The recipient list, the
 * upload state and the error buffer are used by pointer, so they must live until that call
 * returns.
 */
#include "Castra/mail/MailSmtpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace castra::mail {

namespace {

// Does libcurl's global set-up before the first handle is made, once for all threads.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TUpload {
  const std::string* Text;
  std::size_t Sent = 0;
};

size_t ReadText(char* Buffer, size_t Size, size_t Count, void* User) {
  auto* up = static_cast<TUpload*>(User);
  const std::size_t room = Size * Count;
  // With room for 16384 bytes, a text of 20000 goes out as 16384 and then 3616; a further call
  // returns 0, which libcurl takes as the end.
  const std::size_t n = std::min(room, up->Text->size() - up->Sent);
  std::memcpy(Buffer, up->Text->data() + up->Sent, n);
  up->Sent += n;
  return n;
}

// An address in the angle brackets the envelope commands carry.
std::string Bracketed(const std::string& Addr) {
  // The empty test guards front and back; an empty address becomes "<>".
  if (!Addr.empty() && Addr.front() == '<' && Addr.back() == '>') return Addr;
  return "<" + Addr + ">";
}

struct TCurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct TSlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

void SmtpSendMail(const TMailSmtpSettings& Settings, const std::string& MailFrom,
                  const std::vector<std::string>& Recipients, const std::string& Text) {
  InitCurlOnce();
  std::unique_ptr<CURL, TCurlFree> curl(curl_easy_init());
  if (!curl) throw EMailSmtpError("SMTP: could not start a session");
  std::unique_ptr<curl_slist, TSlistFree> rcpt;
  for (const std::string& r : Recipients) {
    curl_slist* next = curl_slist_append(rcpt.get(), Bracketed(r).c_str());
    if (next == nullptr) throw EMailSmtpError("SMTP: out of memory");
    // The append returns the head of the list, from the second address on the same pointer rcpt
    // already holds. Without the release, reset would free the list it is about to keep. On a null
    // result above, rcpt still owns the old list.
    rcpt.release();
    rcpt.reset(next);
  }
  const std::string url = "smtp://" + Settings.Host + ":" + std::to_string(Settings.Port);
  const std::string from = Bracketed(MailFrom);
  TUpload upload{&Text};
  char error[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
  // Keeps libcurl from using signals for its time-outs, which would not suit a process with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Settings.ConnectTimeoutMs));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(Settings.ExchangeTimeoutMs));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, Settings.LowSpeedBytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, Settings.LowSpeedSeconds);
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadText);
  curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(Text.size()));
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // The buffer stays empty when libcurl has no details to give; the general text for the code
    // stands in then.
    std::string text = error[0] != '\0' ? error : curl_easy_strerror(rc);
    throw EMailSmtpError("SMTP: " + text);
  }
}

}  // namespace castra::mail
