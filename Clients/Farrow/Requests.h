// Farrow's requests: each goes to the login host with the encrypted
// exchange, off the GUI thread with the busy box after a moment.
#pragma once

#include <QWidget>

#include <string>

#include "kovel/Lines.h"

namespace farrow {

struct TLogin {
  std::string Host;
  int Port = 0;
  std::string UID, LoginName, SessionToken, LoginTimeStamp, PrevLoginTimeStamp;
};

// One exchange; false with the error text in Error.
bool Perform(QWidget* Window, const TLogin& Login, kovel::Lines& Request, kovel::Lines& Reply, std::string& Error);

// One event line under "Farrow".
void Log(const std::string& Text);

}  // namespace farrow
