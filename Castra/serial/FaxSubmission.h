// SERIAL's SubmitFaxDocument: a text fax from a request, handed to the fax
// program of the setting Serial/FaxCommand (FaxCommand.h).
//
// The request's payload Document/Fax holds Header (RecipientFax,
// RecipientName, Subject, DocumentName, SenderTel, SenderFax, SenderName;
// all in the protocol's text escaping) and Body/Records, one child element
// per line of the fax text. An empty header field but RecipientFax takes
// its default text ("default subject", ...). The lines are written to a
// body file in the fax folder (the configuration folder's Temp), named
// "fax_" + a unique id + ".txt", in CP932 with CR LF line ends, which the
// program gets as {BodyFile}; the file is deleted on every path.
//
// Values from the request reach the program as arguments only: the
// recipient's number must not begin with "-" nor hold control characters
// ("RecipientFax parameter error"), and control characters are dropped
// from the other fields.
#pragma once

#include <string>

namespace castra {
class TRequestView;
}

namespace castra::devices {

struct TFaxSettings {
  std::string Command;      // the argument template; "" = no fax program
  int TimeoutSeconds = 120;
};

// Submits the request's fax; returns the recipient's fax number. Raises
// with the failure's text: "RecipientFax parameter error", "fax service not
// configured", a template error, "could not create the fax file ...", the
// program's first error line, "fax command timed out after <n> s",
// "DelteFile failed, file = <path>".
std::string SubmitFaxDocument(const TRequestView& Request, const std::string& FaxTempFolder,
                              const TFaxSettings& Settings);

}  // namespace castra::devices
