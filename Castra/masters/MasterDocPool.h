// The master document pool: one XML file kept in memory as several parsed
// copies, so that many request threads read it at once without parsing it
// per request, while changes go through one separate primary copy that
// only one writer holds at a time.
//
// Readers:  idx = SelectFreeMst(); read Instance(idx) only; ReleaseMst(idx)
//           in every case (TMstReader does this for a scope).
// Writers:  ReserveOrgUpdate(); change OrgDocument(); SaveOrgDocument();
//           CommitOrgUpdate(). Every path that does not commit ends with
//           CancelOrgUpdate() (TMstWriter does this for a scope).
//
// A commit marks every instance obsolete; an obsolete instance is parsed
// again from the file by the first reader that gets it afterwards, under
// the primary document's lock, so it never reads a file being written.
// Every lock and event wait is bounded by XMLMST_OP_TIMEOUT and raises
// EMstCtrlError on time-out or failure.
//
// The pool keeps the bytes of the file as it last loaded or saved it, and
// the file's mark then. What stands on disk is never written over unless
// it is that file: when a writer finds the file changed on disk since
// (a hand edit, another program's save), CheckFileLoads refuses the change
// and every one after it and leaves the file as it is, until
// ReloadOrgDocument takes it in -- with the loader's reason when it does
// not load (once a load of it failed, that stays so until the reload),
// and as changed when it does. A file only touched, or put back byte for
// byte, is no change. A save checks the same once more as it replaces the
// file. Readers keep serving the instances they have.
//
// The pool's event log lines go to the log function its owner gives it,
// under the name "XMLMSRCTRL"; a pool made without one (a test's) writes
// them to the process log front.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Castra/core/FreeItemWait.h"
#include "kovel/FileMark.h"
#include "kovel/ReportPacer.h"
#include "platform/sync/NamedObjects.h"

namespace castra {

// Every failure of the pool's locks and events.
class EMstCtrlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The master file on disk is one the pool cannot read (the text says why,
// as the loader does): no writer may replace it until it is mended and
// the primary document loaded from it again (ReloadOrgDocument).
class EMstFileFault : public EMstCtrlError {
 public:
  using EMstCtrlError::EMstCtrlError;
};

// The master file on disk loads but is not the one the pool last loaded
// or saved: someone changed it, and no writer may replace it until the
// primary document is loaded from it again (ReloadOrgDocument).
class EMstFileChanged : public EMstFileFault {
 public:
  using EMstFileFault::EMstFileFault;
};

// The wait of every lock and event of the pool, milliseconds.
inline constexpr long long XMLMST_OP_TIMEOUT = 1000;

// One parsed copy of the file, handed to one reader at a time. FUsed and
// FObsolete are guarded by the pool's list mutex.
struct TMstSessionItem {
  std::string FOriginalFilePath;  // the file the copy was loaded from
  pugi::xml_document FIDocument;  // the copy readers use
  bool FUsed = false;             // handed to a reader, not yet released
  bool FObsolete = false;         // the file changed since the copy was loaded
};

class TXMLMstSessionPool {
 public:
  // The module name of the pool's log lines.
  static constexpr const char* LogName = "XMLMSRCTRL";
  // Writes one log line (level 0) under LogName.
  using TLogFn = std::function<void(const std::string& Text)>;

  // Creates the pool's two mutexes (Name + "NVListMutex", Name +
  // "NVOrgDocMutex") and its free event (Name + "NVListFreeEvent"). Nothing
  // is loaded yet. A count below one makes a pool without instances: the
  // writer works, and every reader fails after its wait for a free
  // instance. Raises EMstCtrlError for an object that cannot be made.
  TXMLMstSessionPool(int SessionCnt, const std::string& Name, const std::string& FilePath,
                     TLogFn Log = {});
  ~TXMLMstSessionPool();
  TXMLMstSessionPool(const TXMLMstSessionPool&) = delete;
  TXMLMstSessionPool& operator=(const TXMLMstSessionPool&) = delete;

  // Loads the instances, then the primary document. False, with
  // LastErrorMessage() set, when the file is missing or does not parse.
  bool InitPool();

  // Reader side.
  int SelectFreeMst();
  void ReleaseMst(int IDX);
  // The instance a reader was given; read only between select and release.
  const pugi::xml_document& Instance(int IDX) const { return FMstSessionList.at(IDX)->FIDocument; }

  // Writer side.
  void ReserveOrgUpdate();
  void CommitOrgUpdate();
  void CancelOrgUpdate();
  // The primary document; only while reserved.
  pugi::xml_document& OrgDocument() { return FIOrgDocument; }
  // Only while reserved: raises EMstFileFault when the file on disk is one
  // the pool cannot read -- a load of it failed (a reader's, a reload's)
  // since the primary document was last loaded, or it changed on disk
  // since and does not load now -- and EMstFileChanged when it changed on
  // disk since the pool last loaded or saved it and loads; logs either
  // (the first refusal at once, then at most one line a minute with the
  // count). A writer asks before it changes anything.
  void CheckFileLoads();
  // Writes the primary document to the file (atomically), after
  // CheckFileLoads, replacing only the file the pool last loaded or saved
  // (EMstFileChanged, logged as above, when another stands there now).
  void SaveOrgDocument();
  // Parses the file again into the primary document. On failure the
  // primary document is left as it was and the parser's error raised
  // (the file is then one the pool cannot read); on success the file
  // is one it can again, and the one the pool holds.
  void ReloadOrgDocument();
  // After a change that was not saved: brings the primary document back to
  // the file as the pool last loaded or saved it (not to what stands on
  // disk now). When even that fails, the next ReserveOrgUpdate tries again,
  // so no writer ever builds on an unsaved change.
  void DiscardOrgChanges();

  const std::string& Name() const { return FName; }
  const std::string& LastErrorMessage() const { return FLastErrorMessage; }
  int Count() const { return FMstSessionCnt; }

  // One log line of the pool (and of its reader and writer scopes).
  void Log(const std::string& Text) const;

 private:
  // Loads the file into Doc (its bytes and mark into Bytes and Mark, when
  // given); a failure marks the file as one the pool cannot read
  // (FFileFault) before it is raised. Under the primary document's lock,
  // or before the pool is shared.
  void LoadFile(pugi::xml_document& Doc, std::string* Bytes = nullptr, kovel::TFileMark* Mark = nullptr);
  // Parses FFileBytes into the primary document.
  void RestoreOrgDocument();
  // Logs a refusal of the writer side (paced) and raises it.
  template <class E>
  [[noreturn]] void Refuse(const std::string& LogText, const std::string& Reason);

  void WaitMutex(platform::NamedMutex& M);
  void ReleaseMutex(platform::NamedMutex& M);
  void ReloadInstance(int IDX);
  // The list lock and free event, for the shared wait for a free instance.
  TPoolSync ListSync();

  platform::NamedMutex FOrgDocMutexHandle;
  platform::NamedMutex FListMutexHandle;
  platform::NamedEvent FListFreeEventHandle;
  int FMstSessionCnt;
  std::string FFilePath;
  std::string FName;
  std::string FLastErrorMessage;
  TLogFn FLog;
  std::vector<std::unique_ptr<TMstSessionItem>> FMstSessionList;
  pugi::xml_document FIOrgDocument;
  bool FOrgStale = false;  // the primary document must be reloaded before use
  // Guarded by the primary document's lock: why the file does not load
  // ("" while it is not known not to), and the file as the pool last
  // loaded or saved it: its mark and its bytes.
  std::string FFileFault;
  kovel::TFileMark FFileMark;
  std::string FFileBytes;
  // The refusals of one time the file does not load, or is changed; made
  // anew when the reason changes and when the file is taken in again.
  std::optional<kovel::TReportPacer> FFaultReports;
  std::string FReportedReason;
};

// Holds one instance for a reader's scope.
class TMstReader {
 public:
  explicit TMstReader(TXMLMstSessionPool& Pool) : FPool(Pool), FIdx(Pool.SelectFreeMst()) {}
  ~TMstReader();
  TMstReader(const TMstReader&) = delete;
  TMstReader& operator=(const TMstReader&) = delete;

  const pugi::xml_document& Doc() const { return FPool.Instance(FIdx); }
  int Index() const { return FIdx; }

 private:
  TXMLMstSessionPool& FPool;
  int FIdx;
};

// Holds the primary document for a writer's scope: reserves it at once and
// cancels the reservation at the end unless Commit() ran.
class TMstWriter {
 public:
  explicit TMstWriter(TXMLMstSessionPool& Pool) : FPool(Pool) { FPool.ReserveOrgUpdate(); }
  ~TMstWriter();
  TMstWriter(const TMstWriter&) = delete;
  TMstWriter& operator=(const TMstWriter&) = delete;

  pugi::xml_document& Doc() { return FPool.OrgDocument(); }
  // Saves the primary document, then commits.
  void SaveAndCommit();
  // Commits without saving (after ReloadOrgDocument).
  void Commit();
  // Marks the primary document as changed, so that a failure brings it
  // back to the file's content before the reservation ends.
  void Touch() { FTouched = true; }

 private:
  TXMLMstSessionPool& FPool;
  bool FDone = false;
  bool FTouched = false;
};

}  // namespace castra
