// Real mail servers for the MAIL tests, each started by the test on a free
// port of 127.0.0.1 and stopped by its process id:
//
//   MailSmtpSink     an SMTP sink (python3-aiosmtpd, MailSmtpSink.py) that
//                    keeps every mail byte for byte with its envelope;
//   MailPop3Server   dovecot's POP3 server with a configuration of the
//                    test's own: one passwd-file user whose Maildir the
//                    test fills. It runs as root (CI) and unprivileged.
//
// Plus the fixture mails in MailFixtures/ and Python's email package as an
// independent decoder of what the server sent.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace castra_test {

class TempDir;

// A child process whose output goes to a file, ended by SIGTERM to its pid.
class MailChildProcess {
 public:
  MailChildProcess() = default;
  ~MailChildProcess() { Stop(); }
  MailChildProcess(const MailChildProcess&) = delete;
  MailChildProcess& operator=(const MailChildProcess&) = delete;

  void Start(const std::vector<std::string>& Argv, const std::string& OutputFile);
  bool Alive();
  // SIGTERM, a wait of up to 10 s, then SIGKILL.
  void Stop();
  pid_t Pid() const { return FPid; }

 private:
  pid_t FPid = -1;
};

class MailSmtpSink {
 public:
  MailSmtpSink();
  ~MailSmtpSink();
  int Port() const { return FPort; }

  struct TMail {
    std::string Text;      // as the sink received it
    std::string MailFrom;  // the envelope
    std::vector<std::string> RcptTo;
    std::string File;  // where it is kept
  };
  // Every mail so far, in the order received.
  std::vector<TMail> Mails() const;
  // How many SMTP sessions a client has opened (greeted with EHLO or HELO).
  std::size_t Sessions() const;
  // Waits until at least Count mails are in.
  bool WaitMails(std::size_t Count,
                 std::chrono::milliseconds Timeout = std::chrono::seconds(10)) const;

 private:
  std::unique_ptr<TempDir> FDir;
  MailChildProcess FProcess;
  int FPort = 0;
};

class MailPop3Server {
 public:
  MailPop3Server();
  ~MailPop3Server();
  int Port() const { return FPort; }
  const std::string& UserName() const { return FUser; }
  const std::string& Password() const { return FPassword; }

  // Puts a mail into the mailbox, after every mail put there before (the
  // mailbox lists them in that order).
  void AddMail(const std::string& Text);
  // The mails in the mailbox now (files in new/ and cur/).
  std::size_t MailCount() const;
  // The texts of the mails in the mailbox, in their order.
  std::vector<std::string> MailTexts() const;
  // Empties the mailbox (between sessions only).
  void Clear();
  // The server's log.
  std::string LogText() const;

 private:
  void WriteConfig();
  void OwnToMailUser(const std::string& Path) const;

  std::unique_ptr<TempDir> FDir;
  MailChildProcess FProcess;
  int FPort = 0;
  std::string FUser = "castra";
  std::string FPassword;
  uid_t FMailUid = 0;
  gid_t FMailGid = 0;
  int FSequence = 0;
};

// The bytes of a fixture mail in tests/support/MailFixtures.
std::string MailFixture(const std::string& Name);

// Runs /usr/bin/python3 on the script with the arguments; its standard
// output ("" when it failed).
std::string RunPython(const std::string& Script, const std::vector<std::string>& Args);

// A mail text read by Python's email package (default policy): each line
// of the result is "Name: decoded value" for the header fields present,
// then a line "--", then the decoded body text.
std::string PythonDecodeMail(const std::string& Text);

// The MAIL settings of a server that starts MAIL, sends through Sink and
// reads Pop's mailbox, with "castra@example.com" as its own address.
void AddMailSettings(std::map<std::string, std::string>& Settings, const MailSmtpSink& Sink,
                     const MailPop3Server& Pop);

}  // namespace castra_test
