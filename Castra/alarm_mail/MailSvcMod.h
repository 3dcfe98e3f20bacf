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
#pragma once

#include <stdexcept>
#include <string>

#include "Castra/alarm_mail/MailPop3Client.h"
#include "Castra/alarm_mail/MailSmtpClient.h"
#include "Castra/core/ServiceModule.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

class EMAILJobAbort : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The settings the module takes at its start (class Mail of the
// configuration).
struct TMailSettings {
  std::string MyMailAddress;  // the sender of a SendMail without From
  mail::TMailSmtpSettings Smtp;
  mail::TMailPop3Settings Pop3;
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

  // The settings of the configuration's class Mail.
  static TMailSettings SettingsFromConfig(const TConfigMod& Config);

 private:
  void SendMail(const TRequestView& Request, TReplyWriter& Reply);
  void SearchMail(const TRequestView& Request, TReplyWriter& Reply);
  void GetMail(const TRequestView& Request, TReplyWriter& Reply);
  void DeleteMail(const TRequestView& Request, TReplyWriter& Reply);

  TMailSettings FSettings;
  platform::NamedMutex FSMTPMutexHandle;
  platform::NamedMutex FPOPMutexHandle;
  platform::NamedMutex FPooledSessionMutexHandle;
};

}  // namespace castra
