// TKOVELClient: the client half of the transport. One object opens one
// TCP connection and runs one exchange on it (a message, or a file up or
// down); the listener closes the connection after the exchange, so the
// next exchange needs a new object.
//
// Every operation reports its outcome as a result code (0 success, the
// negative codes below); none raises once the object is made.
#pragma once

#include <cstddef>
#include <string>

#include "kovel/KOVELCancel.h"
#include "kovel/KOVELSocket.h"
#include "kovel/KOVELWire.h"
#include "kovel/Lines.h"

namespace pugi {
class xml_document;
}

namespace kovel {

// The client's waits, in milliseconds.
struct TKOVELClientWaits {
  int AnswerWaitMs = 60000;  // for an answer to a command line or a payload
  int ReplyWaitMs = 600000;  // for the answer that follows the service handler
  int IOTimeoutMs = 10000;   // connecting, and each single read or write
  int ConnectRetryMs = 1000; // the pause after a failed connect
};

// The waits that new clients take (the defaults until set).
TKOVELClientWaits GetKOVELClientWaits();
void SetKOVELClientWaits(const TKOVELClientWaits& waits);

// Result codes of the message operations.
enum : int {
  KC_OK = 0,
  KC_BADANSWER = -1,     // an unexpected answer (also "E8", "E9")
  KC_NOTOPEN = -2,       // the connection is not open
  KC_BADREQUEST = -3,    // the request lines do not load
  KC_NOSTREAM = -4,      // the connection's stream cannot be made
  KC_NOANSWER = -5,      // nothing came within the wait
  KC_E1 = -6,            // first answer "E1"
  KC_E3 = -7,            // first answer "E3"
  KC_E2 = -8,            // first answer "E2"
  KC_SENDFAILED = -9,    // sending the request bytes failed
  KC_E5 = -10,           // second answer "E5"
  KC_E4 = -11,           // first answer "E4"
  KC_BADSIZE = -12,      // the size after "OK:" is not an integer
  KC_E7 = -13,           // second answer "E7"
  KC_RECVFAILED = -14,   // receiving the reply bytes failed
  KC_BADREPLY = -15,     // the reply bytes do not load, or hold what XML does not allow
  KC_E6 = -16,           // second answer "E6"
  // File operations.
  KC_LOCALREAD = -17,    // the local file cannot be read
  KC_TRANSFER = -18,     // sending or receiving the file bytes failed
  KC_FILESIZE = -19,     // the size in the server's answer is not an integer
  KC_LOCALWRITE = -20,   // the local file cannot be written
  // Both.
  KC_ENCRYPT = -21,      // encrypting failed
  KC_DECRYPT = -22,      // decrypting failed
};

// The text a failed message exchange is told by: "KOVELClient:
// SendMessage() error, result = -3" ("SendMessageUTF8()" for the UTF-8
// exchanges), followed by Why in parentheses when there is one (the
// client's LastErrorMessage).
std::string MessageFailureText(bool Utf8, int Code, const std::string& Why);

class TKOVELClient {
 public:
  // Connects once to HostName:PortNo (IPv4), giving up after IOTimeoutMs.
  // When that fails it waits ConnectRetryMs and raises EKOVELError
  // "could not open socket(client)".
  TKOVELClient(const std::string& HostName, int PortNo);
  TKOVELClient(const std::string& HostName, int PortNo, const TKOVELClientWaits& waits);
  ~TKOVELClient();
  TKOVELClient(const TKOVELClient&) = delete;
  TKOVELClient& operator=(const TKOVELClient&) = delete;

  // Why the last message exchange gave KC_BADREQUEST when the request
  // could not be written as itself (kovel::EXMLSaveError: a name CP932
  // cannot hold in a Shift_JIS request); empty otherwise, and after every
  // other operation.
  std::string LastErrorMessage;

  // Ends the exchange in progress from another thread: the connection is
  // shut down, so the waiting operation returns its failure code at once.
  // The caller keeps the object alive for the call. A client made while a
  // TKOVELCancel is current on the thread (KOVELCancel.h) is aborted
  // through it as well.
  void Abort() noexcept;

  // True once the request of a message exchange has been handed over
  // whole (every byte written after the server's "OK"): from then on the
  // server runs it whether or not its reply is read here. A caller that
  // gets no reply (a cancel, a broken connection) after that must take
  // what the request asks as possibly done. False again once the server
  // answers that it could not decipher or read the request ("E5", "E6",
  // "E8"): it ran nothing.
  bool RequestSent() const noexcept { return sent_; }

  // Message exchanges: "MSG:", "USG:", "SMG:" (RC2), "USS:" (Blowfish).
  // On success ReplyXMLDoc holds the reply lines; a reply of 0 bytes
  // leaves them as they were.
  int SendMessage(const Lines& RequestXMLDoc, Lines& ReplyXMLDoc);
  int SendMessageUTF8(const Lines& RequestXMLDoc, Lines& ReplyXMLDoc);
  int CryptSendMessage(const Lines& RequestXMLDoc, Lines& ReplyXMLDoc);
  int CryptSendMessageUTF8(const Lines& RequestXMLDoc, Lines& ReplyXMLDoc);
  // The same on documents, for callers that hold them: Request is sent as
  // its lines would send it, and Reply receives the reply document in the
  // form its lines would give it (SettleDocument), with the encoding the
  // lines operations give it. A reply of 0 bytes leaves Reply as it was.
  int SendMessage(const pugi::xml_document& Request, pugi::xml_document& Reply);
  int SendMessageUTF8(const pugi::xml_document& Request, pugi::xml_document& Reply);
  int CryptSendMessage(const pugi::xml_document& Request, pugi::xml_document& Reply);
  int CryptSendMessageUTF8(const pugi::xml_document& Request, pugi::xml_document& Reply);

  // Whole-file uploads: "PUT:", "SPT:" (RC2), "BPT:" (Blowfish).
  int PutRemoteFile(const std::string& RemoteFileName, const std::string& LocalFileName);
  int CryptPutRemoteFile(const std::string& RemoteFileName, const std::string& LocalFileName);
  int BFPutRemoteFile(const std::string& RemoteFileName, const std::string& LocalFileName);
  // Whole-file downloads: "GET:", "SGT:" (RC2), "BGT:" (Blowfish). The
  // local file is replaced only once all bytes have arrived.
  int GetRemoteFile(const std::string& RemoteFileName, const std::string& LocalFileName);
  int CryptGetRemoteFile(const std::string& RemoteFileName, const std::string& LocalFileName);
  int BFGetRemoteFile(const std::string& RemoteFileName, const std::string& LocalFileName);

  // Chunked download: "GTE:" (RC2) or, with BlowFish, "GTB:". Each chunk
  // is decrypted alone and appended to the local file, which is created
  // when the first chunk arrives. An answer other than a chunk ("NG",
  // "E1".."E3") gives -1.
  int ChunkGetRemoteFile(const std::string& RemoteFileName, const std::string& LocalFileName,
                         bool BlowFish = false);
  // Chunked upload: "PTE:" (RC2) or, with BlowFish, "PTB:", in pieces of
  // ChunkSize plaintext bytes. An empty file goes as one empty piece.
  int ChunkPutRemoteFile(const std::string& RemoteFileName, const std::string& LocalFileName,
                         bool BlowFish = false, std::size_t ChunkSize = KOVEL_CHUNK_SIZE);

 private:
  int Message(const char* command, TransportCipher cipher, bool utf8, const Lines& request,
              Lines& reply);
  int Message(const char* command, TransportCipher cipher, bool utf8, const pugi::xml_document& request,
              pugi::xml_document& reply);
  int Put(const char* command, TransportCipher cipher, const std::string& remote,
          const std::string& local);
  int Get(const char* command, TransportCipher cipher, const std::string& remote,
          const std::string& local);
  // Sends a command line with a file name; false when it does not fit.
  bool SendFileCommand(const char* command, const std::string& remote);
  // Waits up to ms for an answer line; false when nothing came.
  bool ReadAnswer(int ms, std::string& answer);
  // Waits AnswerWaitMs for an "OK" answer: KC_OK, KC_NOANSWER when nothing
  // came, KC_BADANSWER for another answer.
  int AwaitOK();

  TKOVELClientWaits waits_;
  TKOVELSocket sock_;
  TKOVELCancel* cancel_ = nullptr;  // the thread's cancel when made, if any
  bool sent_ = false;
};

}  // namespace kovel
