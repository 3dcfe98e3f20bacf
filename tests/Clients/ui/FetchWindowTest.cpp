// The download's progress window: it comes up on a slow transfer, and
// Cancel (or Esc) ends the transfer in flight without leaving a file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include "Clients/common/ui/FetchWindow.h"
#include "support/CastraServer.h"
#include "support/TestSupport.h"

namespace {

// A peer that takes connections into its backlog and never answers.
class SilentPeer {
 public:
  SilentPeer() : FFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FFd, 8);
    socklen_t len = sizeof a;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
  }
  ~SilentPeer() { ::close(FFd); }
  int Port() const { return FPort; }

 private:
  int FFd;
  int FPort = 0;
};

}  // namespace

TEST(FetchWindow, ShowsOnASlowTransferAndCancelEndsIt) {
  for (const bool useEscape : {false, true}) {
    SCOPED_TRACE(useEscape ? "Esc" : "Cancel");
    SilentPeer peer;
    castra_test::TempDir dir;
    const std::string local = dir.Path() + "/Farrow";
    castra::client::TToolFetcher fetcher({"/srv/Norvane/Farrow", local, "127.0.0.1", peer.Port(), "none.pub", false});
    castra::ui::TFetchWindow window("Farrow");
    bool seen = false;
    QString text;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (seen || !window.isVisible()) return;
      seen = true;
      text = window.Text();
      if (useEscape) QTest::keyClick(&window, Qt::Key_Escape);
      else QTest::mouseClick(window.findChild<QPushButton*>("CancelBtn"), Qt::LeftButton);
    });
    poll.start(50);
    const auto outcome = window.Fetch(fetcher);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(text.startsWith("Farrow を受信しています")) << text.toStdString();
    EXPECT_EQ(outcome.Result, castra::client::TFetchResult::Cancelled);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(std::filesystem::exists(local));
    EXPECT_FALSE(std::filesystem::exists(local + ".part"));
  }
}
