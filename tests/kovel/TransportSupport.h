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
#include "support/RawPeer.h"

namespace kovel::test {

namespace fs = std::filesystem;
using castra_test::RawPeer;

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

}  // namespace kovel::test
