#include "Castra/tavro/TavroComOperation.h"

#include <stdexcept>

#include "Castra/tavro/TavroText.h"
#include "platform/sync/ThreadStart.h"

namespace castra::devices {

namespace ps = platform::serial;

namespace {

// What a queued event costs the queue's budget besides its data.
constexpr std::size_t kEventOverhead = 256;

}  // namespace

TComOperation::TComOperation(const std::string& PortName, TTavroPortEnv Env)
    : FPortName(PortName), FEnv(std::move(Env)) {
  if (FEnv.IdleGapMs < 1) FEnv.IdleGapMs = 1;
  FReadEvent = platform::NamedEvent(kTavroReadEvent);
  if (!FReadEvent.IsOpen()) throw std::runtime_error(std::string("could not create event, ") + kTavroReadEvent);
  auto log = [this](const std::string& t) { Log(t); };
  if (FEnv.Queue) FSource = FEnv.Queue->AddSource(FPortName, log);

  ps::SerialLink::Callbacks cb;
  cb.OnData = [this](const unsigned char* d, std::size_t n) { OnData(d, n); };
  // Bytes from before a loss belong to no chunk of the new open; an
  // exchange that waits is woken to notice the loss.
  cb.OnLost = [this] {
    {
      std::lock_guard<std::mutex> lk(FChunkMutex);
      FChunker.Reset();
    }
    FReadEvent.Set();
  };
  cb.OnReopened = [this] {
    std::lock_guard<std::mutex> lk(FChunkMutex);
    FChunker.Reset();
  };
  cb.Log = log;
  ps::SerialLink::Options opt;
  opt.ReopenMs = FEnv.ReopenMs > 0 ? FEnv.ReopenMs : 3000;
  opt.ChunkMax = TTavroChunker::kMaxChunk;
  ps::Settings line;  // 9600 8N1, no handshake, DTR off
  FLink = std::make_unique<ps::SerialLink>(FPortName, FEnv.PortFolder, line, std::move(cb), opt);
  try {
    FLink->Start();
  } catch (...) {
    if (FSource) FEnv.Queue->RemoveSource(*FSource, 0);
    throw;
  }
  try {
    FGapThread = platform::StartThread("the gap timer thread of " + FPortName, [this] { GapLoop(); });
  } catch (...) {
    FLink->Stop();
    if (FSource) FEnv.Queue->RemoveSource(*FSource, 0);
    throw;
  }
}

TComOperation::~TComOperation() {
  FLink->Stop();
  {
    std::lock_guard<std::mutex> lk(FChunkMutex);
    FStopping = true;
  }
  FChunkWake.notify_all();
  if (FGapThread.joinable()) FGapThread.join();
  if (FSource) FEnv.Queue->RemoveSource(*FSource, 10000);
}

void TComOperation::Log(const std::string& Text) const {
  if (FEnv.Log) FEnv.Log(Text);
}

void TComOperation::OnData(const unsigned char* Data, std::size_t Len) {
  std::lock_guard<std::mutex> lk(FChunkMutex);
  FChunker.Feed(std::string_view(reinterpret_cast<const char*>(Data), Len),
                [this](std::string c) { OnChunk(std::move(c)); });
  FLastByte = std::chrono::steady_clock::now();
  if (FChunker.Held() > 0) FChunkWake.notify_one();
}

void TComOperation::GapLoop() {
  const auto gap = std::chrono::milliseconds(FEnv.IdleGapMs);
  std::unique_lock<std::mutex> lk(FChunkMutex);
  while (!FStopping) {
    if (FChunker.Held() == 0) {
      FChunkWake.wait(lk);
      continue;
    }
    const auto due = FLastByte + gap;
    if (std::chrono::steady_clock::now() < due) {
      FChunkWake.wait_until(lk, due);
      continue;
    }
    // Bytes the receive thread has not read yet (it was held up) mean the
    // line is not idle.
    lk.unlock();
    const bool behind = FLink->Unread() > 0;
    lk.lock();
    if (behind) {
      FLastByte = std::chrono::steady_clock::now();
      continue;
    }
    if (FStopping || std::chrono::steady_clock::now() < FLastByte + gap) continue;
    FChunker.Flush([this](std::string c) { OnChunk(std::move(c)); });
  }
}

// Runs with FChunkMutex held, on the receive thread or the gap timer.
void TComOperation::OnChunk(std::string Chunk) {
  FChunks++;
  FLastReadedData = Chunk;
  if (IsTavroEventLine(Chunk)) {
    if (!FSource || !FEnv.RunScript) return;
    std::string line = TrimFirstSegment(Chunk);
    TScriptParams params = TavroEventParams(FPortName, line);
    auto run = FEnv.RunScript;
    FEnv.Queue->Post(*FSource, line.size() * 2 + kEventOverhead, kDiruvazaEventScript,
                     [run, params = std::move(params)] { run(kDiruvazaEventScript, params); });
    return;
  }
  FLastReadedDataForCommand = std::move(Chunk);
  if (!FReadEvent.Set()) Log("ComPortRxChar:*ERROR* SetEvent() failed");
}

std::string TComOperation::SendAndRecv(const std::string& Msg, bool ErrorTest, int TimeoutMs) {
  // Bytes held from before are a chunk of their own: the board sent them
  // before it saw this command.
  {
    std::lock_guard<std::mutex> lk(FChunkMutex);
    FChunker.Flush([this](std::string c) { OnChunk(std::move(c)); });
  }
  // Only a chunk that comes after this point can end the wait.
  if (!FReadEvent.Reset()) throw std::runtime_error("ResetEvent() failed");
  const std::uint64_t opens = FLink->Opens();
  if (!ErrorTest) {
    const std::string line = Msg + "\r";
    FLink->Write(line.data(), line.size());
  }
  switch (FReadEvent.Wait(TimeoutMs < 0 ? 0 : TimeoutMs)) {
    case platform::WaitResult::Signalled:
      break;
    case platform::WaitResult::TimedOut:
      throw std::runtime_error("WAIT_TIMEOUT");
    case platform::WaitResult::Failed:
      throw std::runtime_error("WAIT_FAILED");
  }
  if (!FLink->IsOpen() || FLink->Opens() != opens) {
    throw std::runtime_error(FPortName + " was lost while waiting for the answer");
  }
  std::lock_guard<std::mutex> lk(FChunkMutex);
  return FLastReadedDataForCommand;
}

std::string TComOperation::LastReadedData() const {
  std::lock_guard<std::mutex> lk(FChunkMutex);
  return FLastReadedData;
}

std::string TComOperation::LastReadedDataForCommand() const {
  std::lock_guard<std::mutex> lk(FChunkMutex);
  return FLastReadedDataForCommand;
}

std::uint64_t TComOperation::Chunks() const {
  std::lock_guard<std::mutex> lk(FChunkMutex);
  return FChunks;
}

}  // namespace castra::devices
