// The progress window of a program download: the bytes received so far, a
// moving bar and Cancel (Esc). It comes up when the refresh takes longer
// than a moment, so a copy that is already current starts without it.
#pragma once

#include <QDialog>
#include <QString>

#include "Clients/common/ToolDownload.h"

class QLabel;

namespace castra::ui {

class TFetchWindow : public QDialog {
  Q_OBJECT

 public:
  static constexpr int ShowDelayMs = 300;  // the runner's busy delay

  // Name: the program's name in the window's text.
  TFetchWindow(const QString& Name, QWidget* Parent = nullptr);

  // Runs the refresh through the runner of the parent's window (one wait
  // at a time in the program) and waits for it, the windows painting
  // meanwhile; Cancel aborts the version check or the transfer and the
  // refresh ends as Cancelled. So does one that did not start: another
  // wait of the program ran, or no thread could be made for it (which the
  // runner has told the user, below Sentence: the caller's words for what
  // it could not do).
  castra::client::TFetchOutcome Fetch(castra::client::TToolFetcher& Fetcher, const QString& Sentence);

  QString Text() const;

 protected:
  void reject() override;  // Cancel, Esc and the frame's close

 private:
  QString FName;
  QLabel* FLabel;
  castra::client::TToolFetcher* FFetcher = nullptr;
  bool FCancelled = false;
};

}  // namespace castra::ui
