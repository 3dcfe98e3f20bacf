// Helpers of the transport tests: a scratch folder, a listener on
// 127.0.0.1 with a small echo handler and short waits, and a raw TCP peer
// that speaks the wire format byte by byte.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "kovel/KOVELClient.h"
#include "kovel/KOVELServer.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace kovel::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kovel-transport-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = fs::path(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string str(const std::string& name = "") const {
    return name.empty() ? path_.string() : (path_ / name).string();
  }

 private:
  fs::path path_;
};

inline std::string RandomBytes(std::size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Polls pred every 10 ms for up to ms; true once it holds.
inline bool WaitUntil(const std::function<bool()>& pred, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// A request document: class TEST, the given command, a Text element.
inline Lines MakeRequest(const std::string& command, const std::string& text = "") {
  Lines req;
  BuildCmdSkel("TEST", command, req, false);
  if (!text.empty()) AddRequestNode("Text", text, req);
  return req;
}

// What the echo handler saw of its last call.
struct HandlerLog {
  std::mutex mu;
  int calls = 0;
  bool sawSender = false;
  std::string peer;
  std::string inputEncoding;
};

// The echo handler: a "Success" reply whose Reply/Echo holds the request's
// Text and whose Reply/UsedDB is "DB1". Commands "Throw" (raises),
// "Empty" (no reply), "Garbage" (reply lines that do not parse) and
// "Fail" ("Fail" reply with an escaped error text) behave as named.
inline TServiceHandler EchoHandler(std::shared_ptr<HandlerLog> log) {
  return [log](void* sender, Lines& in, Lines& out, const std::string& peer) {
    pugi::xml_document doc;
    LoadLines(doc, in);
    {
      std::lock_guard<std::mutex> lock(log->mu);
      ++log->calls;
      log->sawSender = sender != nullptr;
      log->peer = peer;
      log->inputEncoding = DocumentEncoding(doc);
    }
    std::string command = GetPathText(doc, "Request/Command");
    if (command == "Throw") throw std::runtime_error("handler failed");
    if (command == "Empty") return;
    if (command == "Garbage") {
      out = {"<Message><Reply>"};
      return;
    }
    BuildReplySkel(GetPathText(doc, "Header/MsgID"), out);
    if (command == "Fail") {
      SetReplyResult(out, "Fail", "bad <thing>", "ERR01001");
      return;
    }
    SetReplyResult(out, command == "LowerCase" ? "success" : "Success", "", "");
    AddReplyNode("Echo", GetPathText(doc, "Request/Text"), out);
    AddReplyNode("UsedDB", "DB1", out);
  };
}

// Short client waits for every test of this program.
inline void UseShortClientWaits(int answerMs = 3000) {
  TKOVELClientWaits w;
  w.AnswerWaitMs = answerMs;
  w.ReplyWaitMs = 5000;
  w.IOTimeoutMs = 3000;
  SetKOVELClientWaits(w);
}

// A listener on 127.0.0.1 (ephemeral port) with the echo handler, a file
// folder of its own and short waits.
class TransportFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    UseShortClientWaits();
    server_ = std::make_unique<TKOVELServer>(0, "127.0.0.1");
    server_->DataWaitMs = 3000;
    server_->IOTimeoutMs = 1000;
    log_ = std::make_shared<HandlerLog>();
    server_->SetServiceHandler(EchoHandler(log_));
    allowed_ = dir_.path() / "allowed";
    fs::create_directories(allowed_);
    server_->SetAllowFileFolder(allowed_.string());
  }
  void TearDown() override {
    if (server_) server_->Destroy();
  }

  int port() const { return server_->Port(); }
  std::string Allowed(const std::string& name) const { return (allowed_ / name).string(); }

  // A full SMG exchange through a fresh client succeeds.
  void ExpectServes() {
    TKOVELClient client("127.0.0.1", port());
    Lines reply;
    ASSERT_EQ(client.CryptSendMessage(MakeRequest("Echo", "still here"), reply), 0);
    EXPECT_EQ(GetReplyNode("Echo", reply), "still here");
  }

  void ExpectNoLiveConnections() {
    EXPECT_TRUE(WaitUntil([&] { return server_->LiveConnections() == 0; }))
        << "live connections: " << server_->LiveConnections();
  }

  TempDir dir_;
  fs::path allowed_;
  std::unique_ptr<TKOVELServer> server_;
  std::shared_ptr<HandlerLog> log_;
};

// A raw TCP peer for wire-level cases; from, when given, is the local
// address it connects from (127.0.0.2 stands for a second host).
class RawPeer {
 public:
  RawPeer(const std::string& host, int port, const std::string& from = "") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!from.empty()) {
      sockaddr_in b{};
      b.sin_family = AF_INET;
      ::inet_pton(AF_INET, from.c_str(), &b.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // A control line: the text and its zero byte.
  void SendLine(const std::string& text) { Send(text + std::string(1, '\0')); }
  void CloseWrite() { ::shutdown(fd_, SHUT_WR); }

  // Bytes that arrive within ms (stops early at a zero byte when line is
  // set). "" when nothing came.
  std::string Receive(int ms, bool line = true) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      end - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) break;
      char c;
      ssize_t n = ::recv(fd_, &c, 1, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      if (line && c == '\0') break;
      got.push_back(c);
    }
    return got;
  }
  // Exactly n bytes (fewer when the connection ends or ms pass).
  std::string ReceiveBytes(std::size_t n, int ms = 5000) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[65536];
    while (got.size() < n) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      end - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) break;
      ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - got.size()), 0);
      if (r <= 0) {
        closed_ = true;
        break;
      }
      got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
  }
  // True when the peer closes the connection within ms with nothing sent.
  bool ClosedSilently(int ms) {
    std::string rest = Receive(ms, false);
    return rest.empty() && closed_;
  }

 private:
  int fd_ = -1;
  bool closed_ = false;
};

}  // namespace kovel::test
