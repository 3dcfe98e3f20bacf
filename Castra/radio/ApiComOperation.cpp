/*
 * Matches the answers arriving on a serial link to the one command that waits for them.
 * SendAndRecv sets the expected key, writes and sleeps on FDoneCv; received bytes pass through
 * OnData and the receiver to OnFrame or OnError, which end the wait through Complete. FRecvMutex
 * guards the receiver and FMutex the waiting state. Where both are held, FRecvMutex is taken
 * first, so code holding FMutex must not ask for it.
 */
#include "Castra/radio/ApiComOperation.h"

#include <algorithm>
#include <cstdio>

#include "Castra/devices/DeviceText.h"

namespace castra::devices {

namespace ps = platform::serial;

namespace {

constexpr int kMaxComTimeOutMs = 10 * 60 * 1000;

std::string FrameName(std::string_view Frame, const TAnswerKey& Key) {
  char id[8];
  // The cast keeps a byte such as 0x88 from being sign-extended into eight digits; a frame shorter
  // than four bytes shows as 0x00.
  std::snprintf(id, sizeof id, "0x%2.2X", Frame.size() > 3 ? static_cast<unsigned char>(Frame[3]) : 0u);
  std::string name = std::string("API ") + id;
  if (!Key.Letters.empty()) name += " " + LineText(Key.Letters);
  return name;
}

}  // namespace

TApiComOperation::TApiComOperation(std::unique_ptr<TApiFrameSet> FrameSet, TApiPortEnv Env)
    : FSet(std::move(FrameSet)),
      FEnv(std::move(Env)),
      FComTimeOutMs(std::clamp(FEnv.ComTimeOutMs, 1, kMaxComTimeOutMs)) {
  ps::Settings settings;  // 9600 baud, 8 data bits, 1 stop bit, no parity, no handshake
  ps::SerialLink::Callbacks cb;
  cb.OnData = [this](const unsigned char* d, std::size_t n) {
    OnData(std::string_view(reinterpret_cast<const char*>(d), n));
  };
  cb.OnLost = [this] { OnLost(); };
  cb.OnReopened = [this] {
    std::lock_guard<std::mutex> lk(FRecvMutex);
    FReceiver.Reset();
  };
  cb.Log = [this](const std::string& t) { Log(t); };
  ps::SerialLink::Options opt;
  opt.ReopenMs = FEnv.ReopenMs > 0 ? FEnv.ReopenMs : 3000;
  FLink = std::make_unique<ps::SerialLink>(FEnv.PortName, FEnv.PortFolder, settings, std::move(cb), opt);
  // Started last, because the callbacks use the mutexes, the receiver and the frame set, which
  // must all exist by then.
  FLink->Start();
}

TApiComOperation::~TApiComOperation() {
  // Stopped before FMutex is taken, since the link's callbacks take that lock themselves.
  FLink->Stop();
  std::lock_guard<std::mutex> lk(FMutex);
  if (FWaiting) Complete(kApiWaitFailed, {}, false);
}

void TApiComOperation::Log(const std::string& Text) const {
  if (FEnv.Log) FEnv.Log(Text);
}

void TApiComOperation::LogLimited(TLogLimiter& Limiter, const std::string& Text) {
  const std::string line = Limiter.Admit(Text);
  if (!line.empty()) Log(line);
}

int TApiComOperation::SendAndRecv(const std::string& Frame, TApiAnswer& Answer) {
  std::lock_guard<std::mutex> turn(FCommandMutex);
  {
    std::lock_guard<std::mutex> lk(FRecvMutex);
    FReceiver.NewExchange();
  }
  {
    std::lock_guard<std::mutex> lk(FMutex);
    // Set before the write: the answer can arrive on the receive thread before Write returns, and
    // without a waiting command it would be dropped.
    FWaiting = true;
    FDone = false;
    FExpect = FSet->ExpectedAnswer(Frame);
    FGathered.clear();
    FAnswer = TApiAnswer{};
  }
  try {
    FLink->Write(Frame.data(), Frame.size());
  } catch (...) {
    std::lock_guard<std::mutex> lk(FMutex);
    // A frame that comes after the failed write must not complete a command that has already
    // raised.
    FWaiting = false;
    throw;
  }
  std::unique_lock<std::mutex> lk(FMutex);
  // Testing FDone covers an answer that came before this wait began, as well as spurious wake-ups.
  if (!FDoneCv.wait_for(lk, std::chrono::milliseconds(FComTimeOutMs), [this] { return FDone; })) {
    // No answer: what was gathered stays readable (a discovery that lost its
    // closing frame still shows the nodes that answered).
    FWaiting = false;
    Answer = TApiAnswer{};
    Answer.Status = kApiWaitTimeout;
    Answer.MultiFrames = std::move(FGathered);
    FGathered.clear();
    return kApiWaitTimeout;
  }
  Answer = std::move(FAnswer);
  FAnswer = TApiAnswer{};
  return Answer.Status;
}

// Leaves the waiting state alone, so an answer to this frame counts as stray unless a running
// command expects the same key.
void TApiComOperation::Send(const std::string& Frame) { FLink->Write(Frame.data(), Frame.size()); }

void TApiComOperation::ResetFrameBuffer() {
  {
    std::lock_guard<std::mutex> lk(FRecvMutex);
    FReceiver.Reset();
  }
  std::lock_guard<std::mutex> lk(FMutex);
  FGathered.clear();
}

void TApiComOperation::Complete(int Status, std::string_view Frame, bool WithGathered) {
  // The first completion wins: a lost port reported after the answer finds FWaiting false and
  // changes nothing.
  if (!FWaiting) return;
  FAnswer.Status = Status;
  FAnswer.Frame.assign(Frame);
  if (WithGathered) FAnswer.MultiFrames = std::move(FGathered);
  FGathered.clear();
  FWaiting = false;
  FDone = true;
  FDoneCv.notify_all();
}

void TApiComOperation::OnData(std::string_view Chunk) {
  // Held while Feed calls OnFrame and OnError, so an event handler that calls SendAndRecv or
  // ResetFrameBuffer on this thread would block on its own lock.
  std::lock_guard<std::mutex> lk(FRecvMutex);
  TApiFrameReceiver::TSink sink;
  sink.OnFrame = [this](std::string_view f) { OnFrame(f); };
  sink.OnError = [this](int s) { OnError(s); };
  FReceiver.Feed(Chunk, sink);
}

void TApiComOperation::OnError(int Status) {
  const bool checksum = Status == kApiFrameChecksumError;
  const std::string line = checksum ? "ComPortRxChar:*ERROR* frame checksum error, initializing frame buffers.."
                                    : "ComPortRxChar:*ERROR* frame data corrupted, initializing frame buffers..";
  // The error that fails a command is always written, before the command
  // learns of it (as many as the commands sent): under the same hold of
  // the lock that fails it, so a command sent meanwhile cannot be failed
  // without its line. One that no command waits for is noise on the line,
  // and limited.
  bool waiting = false;
  {
    std::lock_guard<std::mutex> lk(FMutex);
    waiting = FWaiting;
    if (waiting) Log(line);
    FGathered.clear();
    Complete(Status, {}, false);
  }
  if (!waiting) LogLimited(checksum ? FChecksumLog : FCorruptLog, line);
}

void TApiComOperation::OnLost() {
  {
    std::lock_guard<std::mutex> lk(FRecvMutex);
    FReceiver.Reset();
  }
  std::lock_guard<std::mutex> lk(FMutex);
  Complete(kApiWaitFailed, {}, false);
}

void TApiComOperation::OnFrame(std::string_view Frame) {
  // Observe sees each frame before it is sorted, including those dropped or passed on as events.
  FSet->Observe(Frame);
  const TFrameClass c = FSet->Classify(Frame);
  switch (c.Kind) {
    case TFrameKind::Drop:
      return;
    case TFrameKind::Event:
      if (FEnv.UseEventFrame && FEnv.OnEventFrame) FEnv.OnEventFrame(Frame);
      return;
    default:
      break;
  }
  std::unique_lock<std::mutex> lk(FMutex);
  if (!FWaiting || !(c.Key == FExpect)) {
    const bool waiting = FWaiting;
    // Released before logging, so the log callback does not hold up a command that needs FMutex.
    lk.unlock();
    LogLimited(FDroppedAnswerLog, "ComPortRxChar:*WARNING* answer frame dropped (" + FrameName(Frame, c.Key) + "), " +
               (waiting ? "the command waits for another answer" : "no command waits for it"));
    return;
  }
  // A frame too short to hold its status byte counts as failed, and the test prevents a read past
  // its end.
  const bool good = c.StatusOffset < Frame.size() && Frame[c.StatusOffset] == 0;
  switch (c.Kind) {
    case TFrameKind::AnswerPart:
      // With 100 parts gathered, the next one ends the command: it goes into the answer's Frame,
      // and the 100 are handed over in MultiFrames.
      if (FGathered.size() >= kMultiFrameMax) {
        Complete(kApiFrameTooBig, Frame, true);
      } else {
        FGathered.emplace_back(Frame);
      }
      return;
    case TFrameKind::AnswerEnd:
      Complete(good ? kApiFrameValid : kApiFrameStatusError, Frame, true);
      lk.unlock();
      if (!good && c.ErrorStatusLog != nullptr) Log(c.ErrorStatusLog);
      return;
    default:
      // A single-frame answer carries no parts, so gathered ones are discarded.
      FGathered.clear();
      Complete(good ? kApiFrameValid : kApiFrameStatusError, Frame, false);
      return;
  }
}

}  // namespace castra::devices
