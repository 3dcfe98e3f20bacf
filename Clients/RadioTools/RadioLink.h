// The requests of the radio tools: every one a new encrypted connection to
// the host and port of the start-up command line, built with the protocol
// library's document writer (texts from the user never become markup).
#pragma once

#include <string>

#include "kovel/Lines.h"

namespace radiotools {

struct TRadioLink {
  std::string Host;
  int Port = 0;

  // A new request document of Class and Command with the command's
  // attributes ("name=value" lines).
  static kovel::Lines Request(const std::string& Class, const std::string& Command, const kovel::Lines& Attrs = {});
  // Sends Request; true when the reply's Result is "Success", else Error
  // says why. Ex: the list and send requests' form of the exchange.
  bool Send(kovel::Lines& Request, kovel::Lines& Reply, std::string& Error, bool Ex = false) const;
};

}  // namespace radiotools
