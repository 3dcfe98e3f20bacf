// Rundle offscreen: the device side over real sockets on 127.0.0.1 (split
// and joined requests, unknown bytes, silent and surplus connections, a
// taken port) and the window's lamps, switch, RESET and status text.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <QImage>
#include <QLabel>

#include "Clients/Rundle/RundleForm.h"
#include "support/CastraServer.h"
#include "support/NoNewThreads.h"

namespace {

using rundle::TRundleForm;

// A client connection to 127.0.0.1:Port.
class TPeer {
 public:
  explicit TPeer(int Port) {
    FFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FConnected = ::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TPeer() { ::close(FFd); }
  bool Connected() const { return FConnected; }
  void Send(const std::string& Bytes) { ::send(FFd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL); }
  // Reads until Count bytes came, the peer closed or Ms passed.
  std::string Read(std::size_t Count, int Ms = 3000) {
    std::string out;
    while (out.size() < Count) {
      pollfd p{FFd, POLLIN, 0};
      if (::poll(&p, 1, Ms) <= 0) break;
      char buf[256];
      const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // True when the peer closed the connection within Ms.
  bool Closed(int Ms = 3000) {
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, Ms) <= 0) return false;
    char c;
    return ::recv(FFd, &c, 1, 0) == 0;
  }

 private:
  int FFd = -1;
  bool FConnected = false;
};

std::string Bytes(std::initializer_list<int> B) {
  std::string s;
  for (int b : B) s += static_cast<char>(b);
  return s;
}

const std::string Ack = Bytes({'A', 'C', 'K', 0});

class RundleDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = castra_test::ServerTcpPort();
    form_ = std::make_unique<TRundleForm>(QStringList{QString::number(port_), "TOWER-A"});
    form_->SetOnline(true);
    ASSERT_TRUE(form_->Online()) << form_->StatusText().toStdString();
  }
  int port_ = 0;
  std::unique_ptr<TRundleForm> form_;
};

TEST_F(RundleDevice, RequestsAreReadByteByByteAcrossReads) {
  TPeer peer(port_);
  ASSERT_TRUE(peer.Connected());
  // A write split from its state byte.
  peer.Send("W");
  EXPECT_EQ(peer.Read(1, 300), "");
  peer.Send(Bytes({0x09}));
  EXPECT_EQ(peer.Read(4), Ack);
  EXPECT_EQ(form_->Device().State(), 0x09);
  // Several requests in one read, unknown bytes between them skipped.
  peer.Send(Bytes({'R', 'x', 0, 'U', 0x21, 'F', 'Z'}));
  EXPECT_EQ(peer.Read(10), Bytes({'R', 0x09, 0}) + Ack + Bytes({'F', 0x21, 0}));
  // A state byte that is itself a command letter is still the state.
  peer.Send(Bytes({'U', 'R', 'R'}));
  EXPECT_EQ(peer.Read(7), Ack + Bytes({'R', 'R', 0}));
}

TEST_F(RundleDevice, SurplusConnectionsAreClosedAndManyAttemptsLeaveItServing) {
  std::vector<std::unique_ptr<TPeer>> held;
  for (int i = 0; i < rundle::TSignalDevice::MaxConnections; ++i) {
    held.push_back(std::make_unique<TPeer>(port_));
    held.back()->Send("R");
    ASSERT_EQ(held.back()->Read(3).size(), 3u) << i;  // each one is served
  }
  TPeer surplus(port_);
  EXPECT_TRUE(surplus.Closed());
  held.clear();

  // A burst of connections that close at once, some of them over the
  // limit while the others end; afterwards it serves as before.
  for (int i = 0; i < 1000; ++i) TPeer p(port_);
  std::string reply;
  for (int attempt = 0; attempt < 50 && reply != Ack + Bytes({'R', 0x04, 0}); ++attempt) {
    if (attempt > 0) ::usleep(100 * 1000);
    TPeer last(port_);
    last.Send(Bytes({'W', 0x04, 'R'}));
    reply = last.Read(7, 1000);
  }
  EXPECT_EQ(reply, Ack + Bytes({'R', 0x04, 0}));
}

TEST_F(RundleDevice, GoingOfflineClosesConnectionsAndClearsTheState) {
  TPeer peer(port_);
  peer.Send(Bytes({'W', 0x07}));
  ASSERT_EQ(peer.Read(4), Ack);
  form_->SetOnline(false);
  EXPECT_TRUE(peer.Closed());
  EXPECT_EQ(form_->Device().State(), 0);
  EXPECT_FALSE(TPeer(port_).Connected());
  form_->SetOnline(true);
  EXPECT_TRUE(form_->Online());
  // RESET clears the state without going offline.
  TPeer again(port_);
  again.Send(Bytes({'W', 0x1F}));
  ASSERT_EQ(again.Read(4), Ack);
  form_->Reset();
  again.Send("R");
  EXPECT_EQ(again.Read(3), Bytes({'R', 0, 0}));
}

TEST_F(RundleDevice, AConnectionWithoutAThreadIsClosedAndTheDeviceServesOn) {
  // A machine out of threads: the connection that would need one is
  // closed, as one past the limit is, and the device serves the next.
  {
    castra_test::NoNewThreads none;
    TPeer refused(port_);
    EXPECT_TRUE(refused.Closed());
  }
  TPeer served(port_);
  served.Send(Bytes({'W', 0x05, 'R'}));
  EXPECT_EQ(served.Read(7), Ack + Bytes({'R', 0x05, 0}));
}

TEST(Rundle, GoingOnlineWithoutAThreadIsReportedAndLeavesItOffline) {
  const int port = castra_test::ServerTcpPort();
  TRundleForm form(QStringList{QString::number(port), "TOWER-C"});
  {
    castra_test::NoNewThreads none;
    form.SetOnline(true);
  }
  EXPECT_FALSE(form.Online());
  EXPECT_EQ(form.Switch->Colour(), rundle::SwitchOffline);
  EXPECT_TRUE(form.StatusText().startsWith(QStringLiteral("TOWER-C    [port] %1    ").arg(port)))
      << form.StatusText().toStdString();
  EXPECT_FALSE(TPeer(port).Connected()) << "the port is not left open";
  form.SetOnline(true);
  EXPECT_TRUE(form.Online()) << form.StatusText().toStdString();
}

TEST(Rundle, APortThatIsTakenIsReportedAndLeavesItOffline) {
  const int port = castra_test::ServerTcpPort();
  TRundleForm first(QStringList{QString::number(port)});
  first.SetOnline(true);
  ASSERT_TRUE(first.Online());
  TRundleForm second(QStringList{QString::number(port), "TOWER-B"});
  second.SetOnline(true);
  EXPECT_FALSE(second.Online());
  EXPECT_EQ(second.Switch->Colour(), rundle::SwitchOffline);
  EXPECT_TRUE(second.StatusText().startsWith(QStringLiteral("TOWER-B    [port] %1    port %1: ").arg(port)))
      << second.StatusText().toStdString();
}

TEST(Rundle, TheReasonItWentOfflineShowsWholeAndTheWindowGrowsToIt) {
  // The status line below the lamps holds the label, the port and why the
  // device is offline; a reason longer than the window's width wraps and
  // the window grows to show all of it, then takes its one line again.
  const int port = castra_test::ServerTcpPort();
  TRundleForm holder(QStringList{QString::number(port)});
  struct TCase {
    const char* Name;
    QString Label;
    bool NoThread;  // else the port is taken
    QString Reason;  // how the reason starts
  } cases[] = {
      {"no thread for the port", "TOWER-C NORTH WING", true, "no thread for the port: "},
      {"the port taken", "TOWER-B NORTH WING, GATE 12", false, QStringLiteral("port %1: ").arg(port)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRundleForm form(QStringList{QString::number(port), c.Label});
    const int oneLine = form.height();
    auto* status = form.findChild<QLabel*>("StatusBar1");
    ASSERT_NE(status, nullptr);
    if (c.NoThread) {
      castra_test::NoNewThreads none;
      form.SetOnline(true);
    } else {
      holder.SetOnline(true);
      ASSERT_TRUE(holder.Online());
      form.SetOnline(true);
    }
    ASSERT_FALSE(form.Online());
    const QString text = form.StatusText();
    EXPECT_TRUE(text.startsWith(c.Label + QStringLiteral("    [port] %1    ").arg(port) + c.Reason)) << text.toStdString();
    EXPECT_GT(text.size(), c.Label.size() + 20);
    // Every line of the text within the label, and the label within the window.
    EXPECT_GE(status->height(), status->heightForWidth(status->width()));
    EXPECT_GT(status->fontMetrics().horizontalAdvance(text), status->contentsRect().width()) << "a text that needs wrapping";
    EXPECT_TRUE(form.rect().contains(status->geometry())) << "status " << status->geometry().height();
    EXPECT_GT(form.height(), oneLine);
    // Online again: one line, the window as it was.
    holder.SetOnline(false);
    form.SetOnline(true);
    ASSERT_TRUE(form.Online()) << form.StatusText().toStdString();
    EXPECT_EQ(form.height(), oneLine);
    form.SetOnline(false);
  }
}

TEST(Rundle, StatusTextFromTheCommandLine) {
  const struct {
    QStringList args;
    QString text;
  } cases[] = {
      {{}, "[port] 27103"},
      {{"abc"}, "[port] 27103"},
      {{"27113"}, "[port] 27113"},
      {{"27113", "TOWER-A"}, "TOWER-A    [port] 27113"},
      {{"x", "TOWER-A"}, "TOWER-A    [port] 27103"},
  };
  for (const auto& c : cases) {
    TRundleForm form(c.args);
    EXPECT_EQ(form.StatusText(), c.text) << c.args.join(' ').toStdString();
    EXPECT_FALSE(form.Online());
  }
}

// The colour the lamp shows in its middle, as painted.
QRgb Painted(QWidget* Lamp) {
  const QImage img = Lamp->grab().toImage();
  return img.pixel(img.width() / 2, img.height() / 2) & 0xFFFFFF;
}

TEST(Rundle, LampsFollowTheStateByte) {
  TRundleForm form(QStringList{});
  EXPECT_EQ(Painted(form.Switch), rundle::SwitchOffline);
  const struct {
    std::uint8_t state;
    QRgb red, yellow, green, beep1, beep2;
  } cases[] = {
      {0x00, rundle::RedDark, rundle::YellowDark, rundle::GreenDark, rundle::BeepOff, rundle::BeepOff},
      {0x09, rundle::RedBright, rundle::YellowDark, rundle::GreenDark, rundle::BeepOn, rundle::BeepOff},
      {0x16, rundle::RedDark, rundle::YellowBright, rundle::GreenBright, rundle::BeepOff, rundle::BeepOn},
      {0x21, rundle::RedBright, rundle::YellowDark, rundle::GreenDark, rundle::BeepOff, rundle::BeepOff},
  };
  for (const auto& c : cases) {
    form.Device().SetState(c.state);
    form.Refresh();
    EXPECT_EQ(Painted(form.RedLamp), c.red) << int(c.state);
    EXPECT_EQ(Painted(form.YellowLamp), c.yellow) << int(c.state);
    EXPECT_EQ(Painted(form.GreenLamp), c.green) << int(c.state);
    EXPECT_EQ(Painted(form.Beep1Lamp), c.beep1) << int(c.state);
    EXPECT_EQ(Painted(form.Beep2Lamp), c.beep2) << int(c.state);
  }
}

}  // namespace
