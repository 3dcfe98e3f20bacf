/*
 * Hands a shared image from the caller to a playback thread, which streams it in small blocking
 * writes. Play stores the image and its stream name under FMutex and raises FGeneration. Run
 * copies all three, plays without the lock and compares generations before each write to notice a
 * switch. FChanged cuts short its waits; FStop ends the thread.
 */
#include "platform/sound/LoopPlayer.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>

#include "platform/sync/ThreadStart.h"

namespace platform {

TLoopPlayer::TLoopPlayer(std::string Name, TLog Log) : FName(std::move(Name)), FLog(std::move(Log)) { MakeThread(); }

TLoopPlayer::~TLoopPlayer() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStop = true;
  }
  FChanged.notify_all();
  // Run uses this object's members, so they must outlive it. FThread is not joinable when no
  // thread could be made.
  if (FThread.joinable()) FThread.join();
}

void TLoopPlayer::MakeThread() {
  try {
    FThread = platform::StartThread("the sound thread", [this] { Run(); });
    FThreadRefusedSaid = false;
  } catch (const EThreadRefused& e) {
    if (!FThreadRefusedSaid) FLog(std::string("no sound: ") + e.what() + " (tried again with the next sound)");
    FThreadRefusedSaid = true;
  }
}

void TLoopPlayer::Play(std::shared_ptr<const TWavImage> Image, const std::string& StreamName) {
  bool wanted = false;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    wanted = Image != nullptr;
    FImage = std::move(Image);
    FStreamName = StreamName;
    // Counts even when the same image comes again, which then restarts from its first sample.
    ++FGeneration;
  }
  FChanged.notify_all();
  // The thread picks the image up once it runs.
  if (wanted && !FThread.joinable()) MakeThread();
}

void TLoopPlayer::Run() {
  bool reported = false;
  std::unique_lock<std::mutex> lock(FMutex);
  while (!FStop) {
    if (!FImage) {
      FChanged.wait(lock, [this] { return FStop || FImage != nullptr; });
      continue;
    }
    // The shared copy keeps the samples alive when Play replaces FImage during playback.
    const std::shared_ptr<const TWavImage> image = FImage;
    const std::string streamName = FStreamName;
    const unsigned generation = FGeneration;
    lock.unlock();

    pa_sample_spec spec{};
    spec.format = image->BitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    spec.rate = static_cast<std::uint32_t>(image->SampleRate);
    spec.channels = static_cast<std::uint8_t>(image->Channels);
    // A short queue, so that a switch is heard at once.
    const std::uint32_t bytesPerSecond =
        spec.rate * spec.channels * (image->BitsPerSample / 8);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // A twentieth of a second: 16-bit stereo at 44100 Hz makes 176400 bytes a second, so 8820
    // bytes. The fields set to -1 leave the choice to the server.
    attr.tlength = bytesPerSecond / 20;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    pa_simple* s = pa_simple_new(nullptr, FName.c_str(), PA_STREAM_PLAYBACK, nullptr,
                                 streamName.c_str(), &spec, nullptr, &attr, &error);
    if (s == nullptr) {
      if (!reported) {
        FLog("no sound server: " + std::string(pa_strerror(error)));
        reported = true;
      }
      lock.lock();
      FChanged.wait_for(lock, std::chrono::seconds(2),
                        [&] { return FStop || FGeneration != generation; });
      continue;
    }
    reported = false;
    const std::size_t chunk = std::max<std::size_t>(bytesPerSecond / 50, 64);
    std::size_t at = 0;
    bool failed = false;
    for (;;) {
      {
        // Held only for this look, not across the blocking write, so Play need not wait for the
        // sound server.
        std::lock_guard<std::mutex> check(FMutex);
        if (FStop || FGeneration != generation) break;
      }
      const std::size_t n = std::min(chunk, image->Samples.size() - at);
      if (pa_simple_write(s, image->Samples.data() + at, n, &error) < 0) {
        failed = true;
        break;
      }
      // The last piece is cut to what is left, which brings at back to 0. Samples must not be
      // empty, or the remainder divides by zero.
      at = (at + n) % image->Samples.size();
    }
    if (!failed) pa_simple_flush(s, nullptr);
    pa_simple_free(s);
    lock.lock();
    if (failed && FGeneration == generation) {
      // The server went away while playing: wait before trying again.
      FChanged.wait_for(lock, std::chrono::seconds(2),
                        [&] { return FStop || FGeneration != generation; });
    }
  }
}

}  // namespace platform
