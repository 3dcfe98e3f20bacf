// EJobAbort: the one failure of a service job. A handler, or any code it
// calls, gives up by raising it with the text the "Fail" reply carries; the
// handler frame (TServiceModule::CallHandler) answers it and logs it under
// the handler's name. Other std::exceptions are answered the same way, so
// code below a handler may raise whatever it has; EJobAbort adds the two
// forms a plain exception cannot say:
//
//   throw EJobAbort("sender-host is not authorized");      // module's code, logged
//   throw EJobAbort("time stamp is old", ErrorCode::StaleStamp);  // its own code
//   throw EJobAbort::Answered(kNotFound);                   // answered, not logged
//   throw EJobAbort::Refused("Name is too long (at most 255 characters)");
//
// The answered form is for an everyday refusal that needs no log line, or
// for a failure the raising code has already logged in a form of its own.
// The refused form is for a request the module will not run as it stands
// (a text longer than the column it goes into): nothing was tried, so the
// frame logs it as a refusal ("<handler>:*WARNING* refused: <text>"), and
// the session pools' workers, which log what fails inside them, leave it
// to the frame.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace castra {

class EJobAbort : public std::runtime_error {
 public:
  // Answered with the module's error code; the frame logs it.
  explicit EJobAbort(const std::string& Text) : std::runtime_error(Text) {}
  // Answered with Code instead of the module's (an empty Code writes an
  // empty ErrorCode).
  EJobAbort(const std::string& Text, std::string Code)
      : std::runtime_error(Text), FCode(std::move(Code)) {}

  // Answered (with Code, or the module's when none is given), not logged.
  static EJobAbort Answered(const std::string& Text, std::optional<std::string> Code = {}) {
    EJobAbort e(Text);
    e.FCode = std::move(Code);
    e.FLogged = false;
    return e;
  }

  // Answered (with Code, or the module's), logged as a refusal.
  static EJobAbort Refused(const std::string& Text, std::optional<std::string> Code = {}) {
    EJobAbort e(Text);
    e.FCode = std::move(Code);
    e.FRefused = true;
    return e;
  }

  // The same failure, answered with Code when it carries no code of its
  // own: for a group of commands whose failures all carry one code.
  EJobAbort WithDefaultCode(std::string Code) const {
    EJobAbort e(*this);
    if (!e.FCode) e.FCode = std::move(Code);
    return e;
  }

  // The error code of the reply; none for the module's own.
  const std::optional<std::string>& Code() const { return FCode; }
  // False for the answered-not-logged form.
  bool Logged() const { return FLogged; }
  // True for the refused form.
  bool Refusal() const { return FRefused; }

 private:
  std::optional<std::string> FCode;
  bool FLogged = true;
  bool FRefused = false;
};

// True when Failure is an EJobAbort of the refused form.
inline bool IsRefusal(const std::exception& Failure) {
  const auto* abort = dynamic_cast<const EJobAbort*>(&Failure);
  return abort != nullptr && abort->Refusal();
}

}  // namespace castra
