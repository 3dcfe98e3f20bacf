// MAIL, the mail service: sends mail through the configured SMTP server
// and lists, reads and deletes mail in the configured POP3 mailbox.
//
// Mail leaves as plain text in ISO-2022-JP with encoded header words and
// arrives decoded into the server's text; the Japanese codes are those of
// MailJConvert.h and MailHeaderText.h, worked on CP932 bytes at this edge
// while the server's own text is UTF-8.
//
// Every command opens and closes its own SMTP or POP3 session. Three named
// locks, each waited for 60 s, keep the module's sessions apart: the SMTP
// lock for a whole SendMail, the POP lock for a whole SearchMail, GetMail
// or DeleteMail (mail numbers are valid only within one POP3 session,
// which is why GetMail and DeleteMail find their mails by Message-ID), and
// the pooled-session lock. No command holds two of them.
//
// Header values a request gives (Recipients, From, Cc, Bcc, Subject) are
// refused when they hold a line break, so no request can add header lines
// of its own; Bcc addresses go into the envelope only.
//
// The module also carries the mail command gateway (MailGateway*.cpp):
// commands by mail, scanned for by a timer, and the pooled sessions.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Castra/mail/MailCommandMail.h"
#include "Castra/mail/MailGatewayPool.h"
#include "Castra/mail/MailGatewayWorker.h"
#include "Castra/mail/MailPop3Client.h"
#include "Castra/mail/MailSettings.h"
#include "Castra/mail/MailSmtpClient.h"
#include "Castra/core/ServiceModule.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

// The settings the module takes at its start (class Mail of the
// configuration).
struct TMailSettings {
  std::string MyMailAddress;  // the sender of a SendMail without From
  mail::TMailSmtpSettings Smtp;
  mail::TMailPop3Settings Pop3;
  // The mail check timer of the command gateway: on or off, and its
  // interval (JobExecTimerInterval minutes).
  bool UseMailCheck = false;
  int MailCheckIntervalMs = 5 * 60000;
  // SearchMail lists at most this many mails, and no more once the texts
  // of the listed headers hold SearchListBytes; a cut list says BreakList.
  int SearchListLimit = 5000;
  std::size_t SearchListBytes = 8 * 1024 * 1024;
};

class TMailSvcMod : public TServiceModule {
 public:
  static constexpr long long MAIL_LOCK_TIMEOUT = 60000;  // ms
  // A subject whose encoded form is longer fails SendMail with length_check.
  static constexpr std::size_t MAX_SUBJECT_LENGTH = 75;

  TMailSvcMod();

  void Startup(const TMailSettings& Settings, const std::string& OwnerName);
  void StartupFromConfig(TModuleHost& Host) override;
  void Shutdown() override;

  std::vector<const TSettingsSection*> SettingsSections() const override { return {&TMailFileSettings::Section()}; }
  // The settings of the configuration's class Mail.
  static TMailSettings SettingsFromConfig(const TServerSettings& Settings);

 private:
  void SendMail(const TRequestView& Request, TReplyWriter& Reply);
  void SearchMail(const TRequestView& Request, TReplyWriter& Reply);
  void GetMail(const TRequestView& Request, TReplyWriter& Reply);
  void DeleteMail(const TRequestView& Request, TReplyWriter& Reply);

  // The mail command gateway (MailGatewayScan.cpp, MailCommandHandlers.cpp,
  // MailGatewayPoolHandlers.cpp).
  void SearchAndExecMailCommands(const TRequestView& Request, TReplyWriter& Reply);
  void MailCommandLogin(const TRequestView& Request, TReplyWriter& Reply);
  void MailCommandScript(const TRequestView& Request, TReplyWriter& Reply);
  void MailCommandFax(const TRequestView& Request, TReplyWriter& Reply);
  void GetMailAddressBySession(const TRequestView& Request, TReplyWriter& Reply);
  void UpdatePooledSession(const TRequestView& Request, TReplyWriter& Reply);
  void GetPooledSession(const TRequestView& Request, TReplyWriter& Reply);
  void ListPooledSession(const TRequestView& Request, TReplyWriter& Reply);
  void DeletePooledSession(const TRequestView& Request, TReplyWriter& Reply);
  void ClearPreviousMailIDList(const TRequestView& Request, TReplyWriter& Reply);

  // The timer's tick: starts the worker unless it still runs.
  void MailCommandExecTimerTimer();
  // The worker's body: one scan request to this server.
  void DoMailCommands();
  // Shutdown's part: no new scan, the running ones ended, the lists freed.
  void StopGateway();

  // Reply mails through SendMail; Address in the protocol's escaped form.
  // SecondLineSecret keeps the second line (a new session token) out of
  // the log. Raise "SendMail failed".
  void SendReplyMail(const std::string& Address, const char* Subject, const std::string& SecondLine,
                     const std::string& FirstLine, bool SecondLineSecret = false);
  void SendReplyMail2(const std::string& Address, const char* Subject,
                      const std::vector<std::string>& Lines);
  void SendReplyLines(const std::string& Address, const char* Subject,
                      const std::vector<std::string>& Lines);
  // The reply address stored for the user of a session token or login name
  // (escaped form); "" when there is none or the look-up fails.
  std::string GetMailAddress(const std::string& SessionToken, const std::string& LoginName);
  // MailCommandScript and MailCommandFax: the session check, Work when it
  // passes, the reply mails and the logout. Work gets the reply address
  // and gives true with the success reply's lines after its first, or
  // false with the error text of the failure.
  using TSessionWork =
      std::function<bool(const std::string& ReplyTo, std::vector<std::string>& Lines, std::string& Error)>;
  void RunSessionCommand(const TRequestView& Request, TReplyWriter& Reply, const TSessionWork& Work,
                         const mail::TReplyText& Success, const mail::TReplyText& Failure);

  TMailSettings FSettings;
  platform::NamedMutex FSMTPMutexHandle;
  platform::NamedMutex FPOPMutexHandle;
  platform::NamedMutex FPooledSessionMutexHandle;

  // The gateway's state. The pool is used under the pooled-session lock,
  // the previous ID list under the POP lock.
  mail::TMailPooledSessions FPooledSessions;
  std::vector<std::string> FPreviousIDList;
  mail::TMailGatewayWorker FWorker;
  // Scans running now, and the flag that stops them at the next command
  // mail when the module stops.
  std::atomic<bool> FStopping{false};
  std::mutex FScanMutex;
  std::condition_variable FScanDone;
  int FScans = 0;
};

}  // namespace castra
