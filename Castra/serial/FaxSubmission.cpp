/*
 * Checks a fax request, writes its text to a body file and runs the configured fax program on it.
 * SubmitFaxDocument works in a fixed order: recipient, header values, argument template, body
 * file, program. TBodyFile ties the file to the scope of the call, so a failed run removes it as
 * well. Failures leave as exceptions, and a normal return means that the program ended with status
 * 0.
 */
#include "Castra/serial/FaxSubmission.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

#include "Castra/core/RequestView.h"
#include "Castra/serial/FaxCommand.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelTools.h"
#include "kovel/StringLists.h"
#include "platform/text/Cp932.h"

namespace castra::devices {

namespace {

// Takes an unsigned char because bytes of multibyte UTF-8 characters can be negative as plain char
// and would then count as below 0x20; byte 0xE3 is 227 here and is kept.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string WithoutControls(const std::string& Text) {
  std::string out;
  for (char c : Text) {
    if (!IsControl(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

std::string HeaderField(const TRequestView& Request, const char* Name) {
  return kovel::XmtReplaceXMLText(Request.Path(std::string("Document/Fax/Header/") + Name), false);
}

// The body file: made new (never an existing file or link), removed when
// the object goes unless Remove() has been called already.
class TBodyFile {
 public:
  TBodyFile(std::string Path, const kovel::Lines& Lines) : FPath(std::move(Path)) {
    // A character CP932 lacks would be faxed as "?": refused before the
    // file is made.
    std::string text, line;
    for (const auto& l : Lines) {
      if (std::string why = platform::Utf8ToCp932OrWhy(kovel::XmtReplaceXMLText(l, false), line, "the fax text");
          !why.empty())
        throw std::runtime_error(why);
      text += line + "\r\n";
    }
    const int fd = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("could not create the fax file " + FPath + ": " + std::strerror(errno));
    FMade = true;
    std::size_t at = 0;
    int err = 0;
    while (at < text.size()) {
      // write may take only part of the text, so at moves on by what was written and the loop
      // sends the rest.
      const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write of 0 bytes sets no errno and could repeat forever, so it is treated as an I/O
        // error.
        err = n < 0 ? errno : EIO;
        break;
      }
      at += static_cast<std::size_t>(n);
    }
    // close can be the first call to report a failed write; an earlier error is kept in
    // preference.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) throw std::runtime_error("could not write the fax file " + FPath + ": " + std::strerror(err));
  }
  ~TBodyFile() {
    if (FMade) ::unlink(FPath.c_str());
  }
  // A copy would delete the same file a second time.
  TBodyFile(const TBodyFile&) = delete;
  TBodyFile& operator=(const TBodyFile&) = delete;

  const std::string& Path() const { return FPath; }
  // Deletes the file now; raises when it cannot.
  void Remove() {
    // Cleared first, so the destructor does not try again after a failed delete. A file that is
    // already gone counts as deleted.
    FMade = false;
    if (::unlink(FPath.c_str()) != 0 && errno != ENOENT) throw std::runtime_error("DelteFile failed, file = " + FPath);
  }

 private:
  std::string FPath;
  bool FMade = false;
};

}  // namespace

std::string SubmitFaxDocument(const TRequestView& Request, const std::string& FaxTempFolder,
                              const TFaxSettings& Settings) {
  const std::string fax = HeaderField(Request, "RecipientFax");
  // A number beginning with "-" could be taken by the fax program for an option.
  bool faxOk = !fax.empty() && fax[0] != '-';
  for (char c : fax) faxOk = faxOk && !IsControl(static_cast<unsigned char>(c));
  if (!faxOk) throw std::runtime_error("RecipientFax parameter error");

  std::map<std::string, std::string> values;
  values["RecipientFax"] = fax;
  const std::pair<const char*, const char*> fields[] = {
      {"RecipientName", "default recipient name"}, {"Subject", "default subject"},
      {"DocumentName", "default document name"},   {"SenderTel", "default sender tel"},
      {"SenderFax", "default sender fax"},         {"SenderName", "default sender name"},
  };
  for (const auto& [name, fallback] : fields) {
    // Control characters go before the test for empty, so a subject of just a tab gets the default
    // text.
    std::string v = WithoutControls(HeaderField(Request, name));
    values[name] = v.empty() ? fallback : v;
  }
  // These two are not read from the request, but a template may name them, and Substitute refuses
  // a placeholder without a value.
  values["Note"] = "default note";
  values["SenderTitle"] = "default sender title";
  if (kovel::XmtTrim(Settings.Command).empty()) throw std::runtime_error("fax service not configured");

  // "/var/tmp//" becomes "/var/tmp", while "/" alone is left as it is.
  std::string folder = FaxTempFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  values["BodyFile"] = folder + "/" + kovel::XmtNewPackedUIDStr("fax_") + ".txt";
  // A template that does not read fails before any file is made.
  const std::vector<std::string> argv = FaxArguments(Settings.Command, values);

  TBodyFile body(values["BodyFile"], Request.List("Document/Fax/Body/Records"));
  const TFaxRunResult run = RunFaxProgram(argv, Settings.TimeoutSeconds * 1000);
  // Tested before the exit status, because a stopped program has a status too, and may even end
  // with 0 on SIGTERM.
  if (run.TimedOut) {
    throw std::runtime_error("fax command timed out after " + std::to_string(Settings.TimeoutSeconds) + " s");
  }
  if (run.ExitStatus != 0) {
    throw std::runtime_error(run.FirstErrorLine.empty()
                                 ? "fax command failed, exit status " + std::to_string(run.ExitStatus)
                                 : run.FirstErrorLine);
  }
  // Called explicitly so that a failed delete is raised; the destructor would ignore it.
  body.Remove();
  return fax;
}

}  // namespace castra::devices
