/*
 * Shows the state byte held by FDevice as lamps and alarm sounds in a small window. SetOnline
 * starts the device on the chosen port or stops it, and a timer calls Refresh ten times a second
 * to turn the byte into lamp colours and the sound to play. A second timer flips the blink phase
 * that Refresh reads. Start-up arguments give the port and a label, and with them the form goes
 * online by itself.
 */
#include "Clients/Rundle/RundleForm.h"

#include <QEvent>
#include <QFile>
#include <QFont>
#include <QPainter>

#include <algorithm>

namespace rundle {

namespace {

// A built-in sound; none when it does not read (the log says why).
std::shared_ptr<const platform::TWavImage> LoadSound(const QString& Name) {
  QFile f(QStringLiteral(":/sounds/") + Name + QStringLiteral(".wav"));
  if (!f.open(QIODevice::ReadOnly)) return nullptr;
  const QByteArray bytes = f.readAll();
  std::string error;
  auto image = platform::ParseWav(std::string_view(bytes.constData(), bytes.size()), error);
  if (!image) {
    qWarning("Rundle: sound %s: %s", qPrintable(Name), error.c_str());
    return nullptr;
  }
  return std::make_shared<const platform::TWavImage>(std::move(*image));
}

}  // namespace

TLamp::TLamp(bool Round, QRgb Colour, QWidget* Parent)
    : QWidget(Parent), FRound(Round), FColour(Colour) {}

// Refresh calls this ten times a second, so an unchanged colour returns before a repaint is asked
// for.
void TLamp::SetColour(QRgb Colour) {
  if (Colour == FColour) return;
  FColour = Colour;
  update();
}

void TLamp::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor c = QColor::fromRgb(FColour);
  if (FRound) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(rect().adjusted(1, 1, -1, -1));
  } else {
    p.fillRect(rect(), c);
  }
}

void TLamp::mousePressEvent(QMouseEvent*) { emit Pressed(); }

TRundleForm::TRundleForm(const QStringList& Args, QWidget* Parent)
    : QWidget(Parent),
      FBeep1(LoadSound(QStringLiteral("BEEP1"))),
      FBeep2(LoadSound(QStringLiteral("BEEP2"))),
      FPlayer("Rundle", [](const std::string& Line) { qWarning("Rundle: %s", Line.c_str()); }) {
  setWindowTitle(QStringLiteral("Rundle"));
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(Width, StatusTop + StatusHeight);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);

  // Three rows of 20 pixels: a circle on the left, the bar beside it.
  Switch = new TLamp(true, SwitchOffline, this);
  Beep1Lamp = new TLamp(true, BeepOff, this);
  Beep2Lamp = new TLamp(true, BeepOff, this);
  RedLamp = new TLamp(false, RedDark, this);
  YellowLamp = new TLamp(false, YellowDark, this);
  GreenLamp = new TLamp(false, GreenDark, this);
  TLamp* circles[] = {Switch, Beep1Lamp, Beep2Lamp};
  TLamp* bars[] = {RedLamp, YellowLamp, GreenLamp};
  for (int row = 0; row < 3; ++row) {
    // Rows start at y = 2, 23 and 44, one pixel apart, and end at 64 like the RESET panel beside
    // them.
    circles[row]->setGeometry(8, 2 + row * 21, 20, 20);
    bars[row]->setGeometry(36, 2 + row * 21, 300, 20);
  }
  Switch->setToolTip(QStringLiteral("Online/Offline スイッチ"));
  Beep1Lamp->setToolTip(QStringLiteral("Beep1 ランプ"));
  Beep2Lamp->setToolTip(QStringLiteral("Beep2 ランプ"));
  connect(Switch, &TLamp::Pressed, this, [this] { SetOnline(!FOnline); });

  ResetPanel = new QLabel(QStringLiteral("RESET"), this);
  ResetPanel->setGeometry(344, 2, 78, 62);
  ResetPanel->setAlignment(Qt::AlignCenter);
  QFont bold(QStringLiteral("Noto Sans Mono CJK JP"));
  bold.setStyleHint(QFont::Monospace);
  bold.setBold(true);
  ResetPanel->setFont(bold);
  ResetPanel->setAutoFillBackground(true);
  QPalette rp = ResetPanel->palette();
  rp.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
  rp.setColor(QPalette::WindowText, Qt::black);
  ResetPanel->setPalette(rp);
  ResetPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  ResetPanel->setToolTip(QStringLiteral("アラームリセット"));
  // A QLabel has no signal for a plain click, so its mouse presses are caught in eventFilter.
  ResetPanel->installEventFilter(this);

  FStatus = new QLabel(this);
  FStatus->setObjectName(QStringLiteral("StatusBar1"));
  FStatus->setWordWrap(true);
  FStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  FStatus->setContentsMargins(3, 1, 3, 1);
  FStatus->setTextFormat(Qt::PlainText);
  FStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FStatus->setAutoFillBackground(true);
  QPalette sp = FStatus->palette();
  sp.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
  sp.setColor(QPalette::WindowText, Qt::black);
  FStatus->setPalette(sp);

  if (!Args.isEmpty()) {
    bool ok = false;
    const int port = Args[0].toInt(&ok);
    // Text that is no number, or a port outside 1 to 65535, leaves FPort as it was.
    if (ok && port > 0 && port <= 65535) FPort = port;
  }
  if (Args.size() >= 2) {
    FShowLabel = true;
    FLabel = Args[1];
  }
  ShowStatus();

  connect(&FRefreshTimer, &QTimer::timeout, this, &TRundleForm::Refresh);
  FRefreshTimer.start(100);
  // A full blink lasts 1.4 s, as each timeout flips only half of it.
  connect(&FBlinkTimer, &QTimer::timeout, this, [this] { FBlinkOn = !FBlinkOn; });
  FBlinkTimer.start(700);
  // The first tick, two seconds after the start, tries to go online. After a success the next tick
  // stops the timer; after a failure SetOnline stops it.
  connect(&FAutoOnlineTimer, &QTimer::timeout, this, [this] {
    if (FOnline) FAutoOnlineTimer.stop();
    else SetOnline(true);
  });
  if (!Args.isEmpty()) FAutoOnlineTimer.start(2000);
}

// Stops the device while the form's members still exist.
TRundleForm::~TRundleForm() { FDevice.Stop(); }

// An old problem text is dropped first, so the status line shows only what this attempt brought.
void TRundleForm::SetOnline(bool Online) {
  FProblem.clear();
  if (Online) {
    std::string error;
    FOnline = FDevice.Start(FPort, error);
    if (!FOnline) {
      FProblem = QString::fromStdString(error);
      // A port that cannot be opened: the timer would only repeat it.
      FAutoOnlineTimer.stop();
    }
  } else {
    FDevice.Stop();
    // With the state at 0, the Refresh below darkens the lamps and ends the sound, instead of
    // leaving the last alarm standing.
    FDevice.SetState(0);
    FOnline = false;
  }
  Switch->SetColour(FOnline ? SwitchOnline : SwitchOffline);
  ShowStatus();
  Refresh();
}

QString TRundleForm::StatusText() const { return FStatus->text(); }

void TRundleForm::ShowStatus() {
  QString text = QStringLiteral("[port] %1").arg(FPort);
  if (FShowLabel) text = FLabel + QStringLiteral("    ") + text;
  if (!FProblem.isEmpty()) text += QStringLiteral("    ") + FProblem;
  FStatus->setText(text);
  // One line as a status bar's when it fits; a longer reason wraps, and
  // the window grows to show it whole.
  const int height = std::max(StatusHeight, FStatus->heightForWidth(Width));
  // The text must be set before its height is asked for; the window height then follows, and
  // shrinks again when a long problem text goes.
  FStatus->setGeometry(0, StatusTop, Width, height);
  setFixedSize(Width, StatusTop + height);
}

void TRundleForm::Refresh() {
  // Read once, so lamps and sound of one tick come from the same byte. Bits 0 to 2 light red,
  // yellow and green steadily, bits 5 to 7 make them blink, and bits 3 and 4 are the beeps.
  const std::uint8_t s = FDevice.State();
  auto lit = [&](int Steady, int Blink) {
    // Steady wins over blink: 0x21 keeps red lit in both phases, while 0x20 alone lights it only
    // while FBlinkOn holds.
    return (s & (1u << Steady)) != 0 || ((s & (1u << Blink)) != 0 && FBlinkOn);
  };
  RedLamp->SetColour(lit(0, 5) ? RedBright : RedDark);
  YellowLamp->SetColour(lit(1, 6) ? YellowBright : YellowDark);
  GreenLamp->SetColour(lit(2, 7) ? GreenBright : GreenDark);
  Beep1Lamp->SetColour((s & 0x08) ? BeepOn : BeepOff);
  Beep2Lamp->SetColour((s & 0x10) ? BeepOn : BeepOff);

  // Beep1 wins over Beep2; a sound that plays already goes on.
  const TSound wanted = (s & 0x08) ? TSound::Beep1 : (s & 0x10) ? TSound::Beep2 : TSound::None;
  if (wanted == FSound) return;
  // Recorded before playing, so a sound is started once per change and not on each tick; going
  // from Beep1 to Beep2 counts as a change.
  FSound = wanted;
  if (wanted == TSound::None) {
    FPlayer.Play(nullptr, "");
    return;
  }
  const bool one = wanted == TSound::Beep1;
  FPlayer.Play(one ? FBeep1 : FBeep2, one ? "BEEP1" : "BEEP2");
  // A new alarm sound brings the window forward (a window manager may
  // refuse the focus; raising it is enough).
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

bool TRundleForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == ResetPanel && Event->type() == QEvent::MouseButtonPress) {
    // Refresh follows at once, so that the effect of the reset doesn't wait for the next tick.
    // Returning true keeps the press from the label.
    Reset();
    Refresh();
    return true;
  }
  return QWidget::eventFilter(Watched, Event);
}

}  // namespace rundle
