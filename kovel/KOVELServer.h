// TKOVELServer: the protocol listener. It accepts TCP connections and
// gives each one a thread of its own, which reads one command line, carries
// out that one exchange (a request document in and a reply document out,
// or a file up or down) and closes the connection. Request documents go to
// the owner's service handler.
//
// Limits of this listener, all settings (atomics, so the owner may change
// them while connections run; a connection reads them as it goes):
//  - DataWaitMs (60000): how long a connection waits for a command line
//    or an answer of its peer before it closes;
//  - IOTimeoutMs (10000): each single read or write gives up when it makes
//    no progress for this long;
//  - MaxConnections (256): connections served at once (and so threads).
//    A connection accepted past this number is closed at once, without a
//    word;
//  - MaxPayloadBytes (256 MiB): the largest byte count a peer may announce
//    for bytes the listener must hold in memory (a request, an uploaded
//    file, one chunk). A larger (or negative) count closes the connection
//    without an answer and without allocating;
//  - ChunkPauseMs (50): the pause after each chunk of a Blowfish chunked
//    download;
//  - IdleThreadMs (5000): after its exchange a connection's thread waits
//    this long to take the next accepted connection before it ends, so a
//    busy listener does not make and end a thread per connection.
//
// File commands accept a path only when AllowFileFolder is set, the path
// text begins with it, and the path guard (PathGuard.h) finds it inside the
// folder; the file is then opened beneath the folder without following a
// link, non-blocking, and only when it is a regular file, so a dangling
// link is never followed out of the folder and a named pipe never holds a
// connection. Paths are UTF-8, files raw bytes.
//
// Destroy (and the destructor) stops accepting, ends every open connection
// and waits for its thread, so no connection outlives the listener. A
// service handler that is running is waited for; it must not destroy its
// own listener. Nothing is logged by the transport.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include <pugixml.hpp>

#include "kovel/Lines.h"

namespace kovel {

// The owner's handler for one request document. Sender is the connection
// (opaque) or nullptr for an in-process call; InputDoc holds the request
// lines, OutputDoc is filled with the reply lines (or left empty);
// PeerIPAddr is the peer's dotted address, "" in-process. An exception
// that leaves it is answered "E7".
using TServiceHandler = std::function<void(void* Sender, Lines& InputDoc, Lines& OutputDoc,
                                           const std::string& PeerIPAddr)>;

// The same handler on parsed documents: Request is the parsed request,
// Reply is left empty (no document element) or filled with the reply, which
// the transport serialises once. When set it is used in place of the lines
// handler, by the listener and by in-process calls.
using TDocumentHandler = std::function<void(void* Sender, pugi::xml_document& Request,
                                            pugi::xml_document& Reply,
                                            const std::string& PeerIPAddr)>;

class TKOVELServer {
 public:
  // Listens on BindAddress (dotted IPv4, "" or "0.0.0.0" for every
  // address) and PortNo (0 picks a free port, see Port()) at once.
  // Raises EKOVELError when it cannot listen.
  explicit TKOVELServer(int PortNo, const std::string& BindAddress = "");
  ~TKOVELServer();
  TKOVELServer(const TKOVELServer&) = delete;
  TKOVELServer& operator=(const TKOVELServer&) = delete;

  // Closes the listening socket and every open connection and joins their
  // threads. Safe to call more than once.
  void Destroy();

  // The port the listener is bound to.
  int Port() const { return port_; }
  // Connections whose exchange is still running.
  int LiveConnections() const { return live_.load(); }

  // Refuse (ignore) the plain commands "MSG:", "USG:", "PUT:", "GET:".
  std::atomic<bool> CryptMessageOnly{false};
  // Accept the upload commands.
  std::atomic<bool> AllowFileUpload{false};

  void SetAllowFileFolder(const std::string& folder);
  std::string AllowFileFolder() const;

  void SetServiceHandler(TServiceHandler handler);
  // A copy of the handler in force (empty when none is set).
  TServiceHandler ServiceHandler() const;
  void SetDocumentHandler(TDocumentHandler handler);
  TDocumentHandler DocumentHandler() const;

  std::atomic<int> DataWaitMs{60000};
  std::atomic<int> IOTimeoutMs{10000};
  std::atomic<int> MaxConnections{256};
  std::atomic<std::int64_t> MaxPayloadBytes{256LL * 1024 * 1024};
  std::atomic<int> ChunkPauseMs{50};
  std::atomic<int> IdleThreadMs{5000};

 private:
  // A connection thread. Between connections it waits idle for up to
  // IdleThreadMs to take the next one, then ends.
  struct Worker {
    std::thread thread;
    int fd = -1;          // the connection it serves, -1 while idle
    bool idle = false;    // waiting for a connection
    bool exited = false;  // its thread has returned
    std::condition_variable cv;
  };

  void AcceptLoop();
  void Dispatch(int fd);      // hands an accepted connection to a worker
  void WorkerLoop(Worker* w);
  void ReapExited();          // joins the threads of exited workers
  void Wake();

  int listenFd_ = -1;
  int wakeFd_ = -1;  // eventfd that wakes the accept loop
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> live_{0};
  std::thread acceptThread_;

  mutable std::mutex mu_;  // guards workers_, folder_, handler_
  std::list<Worker> workers_;
  std::string folder_;
  TServiceHandler handler_;
  TDocumentHandler docHandler_;
  std::mutex destroyMu_;
};

}  // namespace kovel
