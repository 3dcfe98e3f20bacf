// Rundle's window: three lamp bars (red, yellow, green; steady or
// blinking), the online switch, two beep lamps and RESET, over the signal
// state byte that the device side serves.
#pragma once

#include <QColor>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "Clients/Rundle/SignalDevice.h"
#include "platform/sound/LoopPlayer.h"

namespace rundle {

// Lamp colours, 0xRRGGBB.
inline constexpr QRgb RedBright = 0xFD1717, RedDark = 0x2E0101;
inline constexpr QRgb YellowBright = 0xF7FD02, YellowDark = 0x272800;
inline constexpr QRgb GreenBright = 0x10EE04, GreenDark = 0x022000;
inline constexpr QRgb SwitchOnline = 0xFFFBF0, SwitchOffline = 0x808080;
inline constexpr QRgb BeepOn = 0xFF0000, BeepOff = 0x808080;

inline constexpr int DefaultPort = 27103;

// The window's width, and the status line's top and least height (one
// line); a longer status wraps and the window grows below the lamps.
inline constexpr int Width = 424;
inline constexpr int StatusTop = 66;
inline constexpr int StatusHeight = 19;

// The looped sound that the beep bits call for.
enum class TSound { None, Beep1, Beep2 };

// A filled bar or circle of one colour; a press emits Pressed.
class TLamp : public QWidget {
  Q_OBJECT
 public:
  TLamp(bool Round, QRgb Colour, QWidget* Parent);
  void SetColour(QRgb Colour);
  QRgb Colour() const { return FColour; }

 signals:
  void Pressed();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  bool FRound;
  QRgb FColour;
};

class TRundleForm : public QWidget {
  Q_OBJECT
 public:
  // Args: the command line after the program name.
  explicit TRundleForm(const QStringList& Args, QWidget* Parent = nullptr);
  ~TRundleForm() override;

  bool Online() const { return FOnline; }
  void SetOnline(bool Online);
  void Reset() { FDevice.SetState(0); }
  int Port() const { return FPort; }
  QString StatusText() const;
  TSignalDevice& Device() { return FDevice; }

  TLamp* RedLamp;
  TLamp* YellowLamp;
  TLamp* GreenLamp;
  TLamp* Switch;
  TLamp* Beep1Lamp;
  TLamp* Beep2Lamp;
  QLabel* ResetPanel;

  // One refresh of lamps and sound (the 100 ms timer's work).
  void Refresh();
  TSound Sound() const { return FSound; }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void ShowStatus();

  TSignalDevice FDevice;
  bool FOnline = false;
  bool FBlinkOn = false;
  int FPort = DefaultPort;
  QString FLabel;
  bool FShowLabel = false;
  QString FProblem;
  // The status line below the lamps: the label, the port and why the
  // device went offline, wrapped and never cut (the window grows to it).
  QLabel* FStatus;
  QTimer FRefreshTimer, FBlinkTimer, FAutoOnlineTimer;
  std::shared_ptr<const platform::TWavImage> FBeep1, FBeep2;
  TSound FSound = TSound::None;
  platform::TLoopPlayer FPlayer;
};

}  // namespace rundle
