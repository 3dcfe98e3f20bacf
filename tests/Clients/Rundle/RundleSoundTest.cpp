// Rundle's sounds through a PulseAudio server of the test's own with a null
// sink: the beep bits start, switch and stop the looped playback stream;
// with no sound server the player logs one line, not one per attempt; on a
// machine that makes no thread the window stands silent, says so once, and
// the next sound asked for once threads are made again plays.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Clients/Rundle/RundleForm.h"
#include "support/CastraServer.h"
#include "support/NoNewThreads.h"

// Checks which stream a sound server lists after each state change, and which lines are logged
// when playback cannot start. Two tests spawn a server of their own, point PULSE_SERVER at it, set
// the device's state byte, call Refresh and poll the listing until the expected stream name
// appears or is gone. The third gives a bare player a socket path nobody serves and counts its log
// lines. PULSE_SERVER is process-wide, so it is set before a form or player is made and removed
// after that has been destroyed.
extern char** environ;

namespace {

// Standard error is merged into the result and the exit status is dropped, so callers judge a
// command by its text alone. A pipe that cannot be opened gives an empty string.
std::string Shell(const std::string& Command) {
  std::string out;
  FILE* p = ::popen((Command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

// A PulseAudio daemon on a socket in a temporary folder, with one null sink.
class TPulseServer {
 public:
  TPulseServer() {
    FSocket = FDir.Path() + "/native";
    const std::string home = "HOME=" + FDir.Path(), runtime = "XDG_RUNTIME_DIR=" + FDir.Path();
    const std::string protocol = "module-native-protocol-unix socket=" + FSocket + " auth-anonymous=1";
    // With -n the default script is not loaded, leaving just the two modules named here. Without
    // daemonizing, the spawned process is itself the server, so FPid stays the right one to signal
    // and wait for.
    std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                                     "-L", "module-null-sink sink_name=null", "-L", protocol};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must neither change nor go away before the
    // spawn. The null pointer ends the list, as exec-style calls require.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {home, runtime, "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = FDir.Path() + "/log";
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT, 0600);
    if (::posix_spawnp(&FPid, "pulseaudio", &actions, nullptr, argv.data(), envp.data()) != 0)
      FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Polls up to 100 times, 100 ms apart: about 10 s plus the time pactl takes. A server that
    // never answers raises nothing here, so each test asserts Ready itself.
    for (int i = 0; i < 100 && FPid > 0 && !Ready(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~TPulseServer() {
    // The guard matters: kill with a pid of -1 would signal every process the user may signal.
    // Waiting reaps the child before FDir, a member, is destroyed.
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  std::string Server() const { return "unix:" + FSocket; }
  bool Ready() const { return Shell("PULSE_SERVER=" + Server() + " pactl info").find("Server Name") != std::string::npos; }
  std::string SinkInputs() const { return Shell("PULSE_SERVER=" + Server() + " pactl list sink-inputs"); }

 private:
  castra_test::TempDir FDir;
  std::string FSocket;
  pid_t FPid = -1;
};

// Waits until Pred holds (the sound server takes a moment to list a stream).
template <class P>
bool Eventually(P Pred) {
  // Tries at once, then every 50 ms: about 5 s of sleep plus the predicate's own time.
  for (int i = 0; i < 100; ++i) {
    if (Pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(RundleSound, TheBeepBitsStartSwitchAndStopTheLoopedSound) {
  TPulseServer pulse;
  ASSERT_TRUE(pulse.Ready()) << "pulseaudio did not start";
  ::setenv("PULSE_SERVER", pulse.Server().c_str(), 1);
  {
    rundle::TRundleForm form(QStringList{});
    auto playing = [&](const char* name) {
      const std::string list = pulse.SinkInputs();
      return list.find(std::string("media.name = \"") + name + "\"") != std::string::npos &&
             list.find("application.name = \"Rundle\"") != std::string::npos;
    };
    // Both bits: BEEP1.
    form.Device().SetState(0x18);
    form.Refresh();
    // 0x18 sets bits 3 and 4 together, and bit 3 wins.
    EXPECT_EQ(form.Sound(), rundle::TSound::Beep1);
    EXPECT_TRUE(Eventually([&] { return playing("BEEP1"); })) << pulse.SinkInputs();
    // Bit 3 cleared: BEEP2 in its place.
    form.Device().SetState(0x10);
    form.Refresh();
    EXPECT_EQ(form.Sound(), rundle::TSound::Beep2);
    // Both conditions must hold in the same round, so an old stream still listed beside the new
    // one keeps the wait going.
    EXPECT_TRUE(Eventually([&] { return playing("BEEP2") && !playing("BEEP1"); }))
        << pulse.SinkInputs();
    // No beep bit: silence.
    form.Device().SetState(0x01);
    form.Refresh();
    EXPECT_EQ(form.Sound(), rundle::TSound::None);
    EXPECT_TRUE(Eventually([&] { return pulse.SinkInputs().find("Sink Input #") == std::string::npos; }))
        << pulse.SinkInputs();
  }
  ::unsetenv("PULSE_SERVER");
}

// Rundle's lines among Qt's warnings while one stands.
class TWarnings {
 public:
  // Qt takes a plain function as handler, hence the static store behind Take. The previous handler
  // is kept to be put back at the end.
  TWarnings() { FBefore = qInstallMessageHandler(&Take); }
  ~TWarnings() { qInstallMessageHandler(FBefore); }
  static std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(Lock());
    return Taken();
  }

 private:
  static void Take(QtMsgType, const QMessageLogContext&, const QString& Text) {
    // Other messages are dropped, not passed on to the previous handler.
    if (!Text.startsWith("Rundle: ")) return;
    std::lock_guard<std::mutex> lock(Lock());
    Taken().push_back(Text.toStdString());
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::string>& Taken() {
    static std::vector<std::string> lines;
    return lines;
  }
  QtMessageHandler FBefore;
};

TEST(RundleSound, WithoutAThreadTheWindowStandsSilentSaysSoOnceAndTheNextSoundPlays) {
  TPulseServer pulse;
  ASSERT_TRUE(pulse.Ready()) << "pulseaudio did not start";
  ::setenv("PULSE_SERVER", pulse.Server().c_str(), 1);
  {
    // Declared before the form and so destroyed after it: lines logged while the form closes are
    // still caught.
    TWarnings warnings;
    std::unique_ptr<rundle::TRundleForm> form;
    {
      castra_test::NoNewThreads none;
      form = std::make_unique<rundle::TRundleForm>(QStringList{});
      form->Device().SetState(0x08);
      form->Refresh();
      // Sound tells what the state byte asks for, even though nothing can play.
      EXPECT_EQ(form->Sound(), rundle::TSound::Beep1);
    }
    const std::vector<std::string> lines = TWarnings::Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Rundle: no sound: could not start the sound thread: ", 0), 0u) << lines[0];
    EXPECT_EQ(pulse.SinkInputs().find("Sink Input #"), std::string::npos) << pulse.SinkInputs();

    form->Device().SetState(0x10);
    form->Refresh();
    EXPECT_TRUE(Eventually([&] { return pulse.SinkInputs().find("media.name = \"BEEP2\"") != std::string::npos; }))
        << pulse.SinkInputs();
    // Still the one line from before: the sound that did start added none.
    EXPECT_EQ(TWarnings::Lines().size(), 1u);
  }
  ::unsetenv("PULSE_SERVER");
}

TEST(RundleSound, WithoutASoundServerOneLineIsLogged) {
  castra_test::TempDir dir;
  ::setenv("PULSE_SERVER", ("unix:" + dir.Path() + "/none").c_str(), 1);
  // The mutex and the lines stand outside the player's block because its callback refers to both.
  std::mutex m;
  std::vector<std::string> lines;
  {
    platform::TLoopPlayer player("Rundle", [&](const std::string& l) {
      std::lock_guard<std::mutex> lock(m);
      lines.push_back(l);
    });
    platform::TWavImage image;
    image.Channels = 1;
    image.SampleRate = 8000;
    image.BitsPerSample = 8;
    // 800 samples at 8000 a second last 0.1 s. 0x80 is the midpoint of unsigned 8-bit samples,
    // thus silence.
    image.Samples.assign(800, '\x80');
    player.Play(std::make_shared<platform::TWavImage>(image), "BEEP1");
    // Two further attempts, 2 s apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  }
  ::unsetenv("PULSE_SERVER");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("no sound server: ", 0), 0u) << lines[0];
}

}  // namespace
