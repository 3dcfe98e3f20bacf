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
// A file on disk that the pool cannot read is left as it is: once a load
// of it fails, or a writer finds it changed since the primary document
// was loaded and not loading, CheckFileLoads refuses every writer with the
// loader's reason until ReloadOrgDocument loads the mended file. Readers
// keep serving the instances they have.
//
// The pool's event log lines go to the log function its owner gives it,
// under the name "XMLMSRCTRL"; a pool made without one (a test's) writes
// them to the process log front.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Castra/core/FreeItemWait.h"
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
  // since and does not load now -- and logs it (the first refusal at
  // once, then at most one line a minute with the count). A writer asks
  // before it changes anything; a file that changed and still loads is
  // no refusal.
  void CheckFileLoads();
  // Writes the primary document to the file (atomically), after
  // CheckFileLoads.
  void SaveOrgDocument();
  // Parses the file again into the primary document. On failure the
  // primary document is left as it was and the parser's error raised
  // (the file is then one the pool cannot read); on success the file
  // is one it can again.
  void ReloadOrgDocument();
  // After a change that was not saved: brings the primary document back to
  // the file's content. When even that fails, the next ReserveOrgUpdate
  // tries again, so no writer ever builds on an unsaved change.
  void DiscardOrgChanges();

  const std::string& Name() const { return FName; }
  const std::string& LastErrorMessage() const { return FLastErrorMessage; }
  int Count() const { return FMstSessionCnt; }

  // One log line of the pool (and of its reader and writer scopes).
  void Log(const std::string& Text) const;

 private:
  // What tells the file that stands at a path now from any other written
  // before or after it.
  struct TFileMark {
    bool Valid = false;
    dev_t Dev = 0;
    ino_t Ino = 0;
    off_t Size = 0;
    timespec Modified{}, Changed{};
    bool operator==(const TFileMark& O) const;
  };
  TFileMark MarkOfFile() const;
  // Loads the file into Doc; a failure marks the file as one the pool
  // cannot read (FFileFault) before it is raised. Under the primary
  // document's lock, or before the pool is shared.
  void LoadFile(pugi::xml_document& Doc);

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
  // ("" while it is not known not to), and the file as the primary
  // document was last loaded from it or saved to it.
  std::string FFileFault;
  TFileMark FFileMark;
  // The refusals of one time the file does not load; made anew when it
  // loads again.
  std::optional<kovel::TReportPacer> FFaultReports;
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
