#include "Clients/Quillon/PeriodicLogFile.h"

#include <stdio.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

namespace quillon {

namespace {

QByteArray Encoded(const QStringList& Lines) {
  QByteArray bytes;
  for (const QString& line : Lines) {
    bytes += line.toUtf8();
    bytes += "\r\n";
  }
  return bytes;
}

// Adds Bytes to File, or leaves it as it was; "" or the error.
QString AppendWhole(QFile& File, const QByteArray& Bytes) {
  const qint64 before = File.size();
  File.seek(before);
  if (File.write(Bytes) == Bytes.size() && File.flush()) return QString();
  const QString error = File.errorString();
  File.resize(before);
  return error.isEmpty() ? QStringLiteral("write failed") : error;
}

}  // namespace

QString WriteLines(const QString& Path, const QStringList& Lines) {
  QSaveFile f(Path);
  if (!f.open(QIODevice::WriteOnly)) return f.errorString();
  f.write(Encoded(Lines));
  return f.commit() ? QString() : f.errorString();
}

TPeriodicLogFile::TPeriodicLogFile(QString Folder) : FFolder(std::move(Folder)) {}

TPeriodicLogFile::~TPeriodicLogFile() = default;

QString TPeriodicLogFile::PartPath() const { return FPart ? FPart->fileName() : QString(); }

QString TPeriodicLogFile::Append(const QStringList& Lines) {
  if (Lines.isEmpty()) return QString();
  if (!QDir(FFolder).exists()) return QStringLiteral("フォルダがありません");
  // A part file removed under the console is not written on unseen.
  if (FPart && !QFileInfo::exists(FPart->fileName())) FPart.reset();
  if (FPart) return AppendWhole(*FPart, Encoded(Lines));
  // A name of its own, made here and now (never a file without a name
  // until later, which a crash would lose). The number moves on past a
  // name another file holds and past a part written, never past a failed
  // try, so the parts of one console are numbered without gaps.
  for (int attempt = 0; !FPart; ++attempt) {
    auto part = std::make_unique<QFile>(
        QStringLiteral("%1/msg-%2-%3.part").arg(FFolder).arg(QCoreApplication::applicationPid()).arg(FSerial));
    // Unbuffered: what a failed write could not put out is not kept back
    // to reach the file with a later write.
    if (part->open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered)) {
      FPart = std::move(part);
    } else if (!part->exists() || attempt >= 100) {
      return part->errorString();
    } else {
      ++FSerial;
    }
  }
  const QString error = AppendWhole(*FPart, Encoded(Lines));
  if (!error.isEmpty()) {
    // Nothing of it was kept: the next try makes it again under this number.
    const QString name = FPart->fileName();
    FPart.reset();
    QFile::remove(name);
    return error;
  }
  ++FSerial;
  return QString();
}

QString TPeriodicLogFile::Finish(const QString& Name, const QStringList& Lines) {
  const QString target = FFolder + QLatin1Char('/') + Name;
  if (FPart && !QFileInfo::exists(FPart->fileName())) FPart.reset();
  if (!FPart) return WriteLines(target, Lines);
  const qint64 before = FPart->size();
  QString error = AppendWhole(*FPart, Encoded(Lines));
  if (!error.isEmpty()) return error;
  if (::rename(QFile::encodeName(FPart->fileName()).constData(), QFile::encodeName(target).constData()) != 0) {
    error = QString::fromLocal8Bit(std::strerror(errno));
    FPart->resize(before);
    return error;
  }
  FPart.reset();
  return QString();
}

}  // namespace quillon
