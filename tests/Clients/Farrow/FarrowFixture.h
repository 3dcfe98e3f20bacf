// What Farrow's tests share: a real server with USER on a scratch
// Firebird database and users of given permissions, a key pair for the
// tools it hands out, the login typed into the real login dialog, a
// driver of modal dialogs and a hand on the busy box's Cancel.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Clients/Farrow/FarrowDialogs.h"
#include "Clients/Farrow/MainForm.h"
#include "Clients/common/ToolSignature.h"
#include "Clients/common/UserRequests.h"
#include "kovel/NVEncodeString.h"
#include "support/CastraServer.h"
#include "support/FirebirdScratch.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSupport.h"
#include "support/UserCalls.h"

namespace farrow_test {

// Answers the coming modal dialogs of type T, in order, as each comes up.
template <typename T>
class DialogDriver {
 public:
  explicit DialogDriver(std::function<void(T*)> Each) : FEach(std::move(Each)) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget())) FEach(d);
    });
    FTimer.start(20);
  }

 private:
  std::function<void(T*)> FEach;
  QTimer FTimer;
};

inline std::string Encoded(const std::string& Plain) {
  std::string out;
  kovel::NVEncodeString(Plain, out);
  return out;
}

// A user to make: login name (password: login + "-pass") and the
// permission flags set to "Yes" (or to the text given).
struct TUser {
  const char* Login;
  user_test::Fields Permissions;
};

// One server for a whole suite, with USER, SESSION and MASTERS online and
// its start over.
class FarrowServer {
 public:
  explicit FarrowServer(const std::vector<TUser>& Users) {
    castra_test::CastraServer::Options o = user_test::UserOptions(user_test::MakeUserDb(FFirebird, "user"));
    o.Settings["Class/User/AutoOnline"] = "True";
    FServer = std::make_unique<castra_test::CastraServer>(o);
    FServer->Start();
    for (const char* m : {"USER", "SESSION", "MASTERS"}) {
      if (!FServer->WaitModule(m, "ONLINE")) ADD_FAILURE() << m << " offline\n" << FServer->StderrText();
    }
    // The start is over, its lines caught (the start script's among them),
    // before a test marks where its own lines begin: LAST comes online
    // last, after the start script was asked for.
    if (!FServer->WaitSettled() || !FServer->Log().WaitFor("LAST startup..."))
      ADD_FAILURE() << "LAST offline\n" << FServer->StderrText();
    int n = 0;
    for (const TUser& u : Users) {
      user_test::Fields doc = u.Permissions;
      doc.push_back({"Login/EncryptedPassword", Encoded(std::string(u.Login) + "-pass")});
      kovel::Lines r = FServer->Call(
          user_test::Request("CreateUser", {}, {}, user_test::UserDoc("F" + std::to_string(++n), u.Login, doc)));
      if (castra_test::ReplyResult(r) != "Success") ADD_FAILURE() << user_test::ErrorOf(r);
    }
    castra::client::MakeToolKeys(FKeys.Path() + "/tools");
  }

  castra_test::CastraServer& Server() { return *FServer; }
  std::string PrivateKey() const { return FKeys.Path() + "/tools"; }
  std::string PublicKey() const { return FKeys.Path() + "/tools.pub"; }

  // A signed tool on the server: a script that writes its name into
  // Folder/<Name> when it runs.
  void PublishRecordingTool(const std::string& Name, const std::string& Folder) {
    const std::string tool = FServer->ConfigFolder() + "/" + Name;
    castra_test::WriteFileBytes(tool, "#!/bin/sh\n# @(#)KOVEL-FILE-VERSION:1.0.0.1;\nprintf " + Name + " > '" +
                                          Folder + "/" + Name + "'\n");
    castra::client::SignToolFile(tool, PrivateKey());
  }

  // The environment of a test: the user's data folder, the server's port,
  // the tools' key.
  void UseIn(const std::string& DataFolder) {
    ::setenv("XDG_DATA_HOME", DataFolder.c_str(), 1);
    ::setenv("CASTRA_PORT", std::to_string(FServer->Port()).c_str(), 1);
    ::setenv("CASTRA_TOOLS_KEY", PublicKey().c_str(), 1);
  }
  static void Forget() {
    for (const char* v : {"XDG_DATA_HOME", "CASTRA_PORT", "CASTRA_TOOLS_KEY"}) ::unsetenv(v);
  }

 private:
  castra_test::FirebirdScratch FFirebird;
  std::unique_ptr<castra_test::CastraServer> FServer;
  castra_test::TempDir FKeys;
};

// A login made on Server itself (the user's password: login + "-pass"),
// as a login made elsewhere hands it to the bar; its requests go to Port
// (a relay's). Empty (with a failure noted) when the login was refused.
inline farrow::TLogin LoggedInThrough(castra_test::CastraServer& Server, int Port, const std::string& LoginName) {
  const auto in = castra::client::LoginUser({"127.0.0.1", Server.Port()}, LoginName, LoginName + "-pass", "Farrow");
  farrow::TLogin login;
  if (!in.Ok) {
    ADD_FAILURE() << in.Error;
    return login;
  }
  login.Host = "127.0.0.1";
  login.Port = Port;
  login.UID = in.Value.UID;
  login.LoginName = LoginName;
  login.SessionToken = in.Value.SessionToken;
  return login;
}

// The login dialog, typed into and confirmed.
inline bool LogIn(const QString& Login, const QString& Password, farrow::TLogin& Out) {
  DialogDriver<farrow::TLoginDialog> driver([&](farrow::TLoginDialog* d) {
    d->Host()->setText("127.0.0.1");
    d->LoginName()->setText(Login);
    d->Password()->setText(Password);
    QTest::keyClick(d->Password(), Qt::Key_Return);
  });
  return farrow::RunLogin(Out);
}

}  // namespace farrow_test
