// Quillon's periodic log file, written in slices.
//
// The memo holds a bounded number of lines. Lines it gives up before the
// periodic moment go at once to a part file in the log folder
// ("msg-<pid>-<n>.part"); the periodic write adds the memo's lines after them
// and gives the file its name, "msg<yyyymmddhhnnss>.log". So a periodic file
// holds every line shown since the one before, in order, however many the
// memo could keep. A part file left by a console that ended without its
// periodic write keeps its lines under that name.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QFile;

namespace quillon {

class TPeriodicLogFile {
 public:
  explicit TPeriodicLogFile(QString Folder);
  ~TPeriodicLogFile();
  TPeriodicLogFile(const TPeriodicLogFile&) = delete;
  TPeriodicLogFile& operator=(const TPeriodicLogFile&) = delete;

  // Adds Lines to the part file, made when there is none. "" or the error;
  // after an error the file holds none of Lines.
  QString Append(const QStringList& Lines);

  // Writes the part file's lines followed by Lines to Folder/Name
  // (replacing a file of that name) and starts afresh. "" or the error;
  // after an error the files are as they were.
  QString Finish(const QString& Name, const QStringList& Lines);

  // The part file's path, "" while there is none.
  QString PartPath() const;

 private:
  QString FFolder;
  std::unique_ptr<QFile> FPart;
  int FSerial = 0;
};

// Every line followed by CR LF, replacing the file at Path whole; "" or the
// error.
QString WriteLines(const QString& Path, const QStringList& Lines);

}  // namespace quillon
