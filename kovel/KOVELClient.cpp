/*
 * Runs one request, a message or a file transfer, over a connection opened by the constructor. The
 * public methods mostly pick a command word and a cipher and pass them to Message, Put or Get; the
 * two chunked ones hold their own loops. Both sides take strict turns: a command or size line goes
 * out, its answer is awaited, and only then do bytes follow, so no step can be moved or dropped
 * without leaving the two ends waiting for each other. Failures after construction come back as
 * result codes.
 */
#include "kovel/KOVELClient.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include <sys/socket.h>

#include <pugixml.hpp>

#include "kovel/FileUtils.h"
#include "kovel/KOVELError.h"
#include "kovel/XmlLines.h"

namespace kovel {

namespace {

// Guards g_waits, which is copied whole in and out. A client copies it when made, so a later
// change does not touch clients that exist.
std::mutex g_waitsMu;
TKOVELClientWaits g_waits;

// Sizes travel as text and are parsed into a signed 32-bit count, so 2147483647 is the most that
// can be announced.
constexpr std::uint64_t kMaxAnnounced = std::numeric_limits<std::int32_t>::max();
// A file whose ciphertext (at most one block more) still fits the count.
constexpr std::uint64_t kMaxUpload = kMaxAnnounced - 8;
// A command line, with its zero byte, fits one read of the listener.
constexpr std::size_t kMaxCommandLine = 1024;

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr cuts its length to what is there, so a text shorter than the prefix compares unequal
  // instead of failing.
  return text.substr(0, prefix.size()) == prefix;
}

// The length test is needed because substr throws when from lies past the end. From index 3,
// "OK:57" gives "57" and a bare "OK" gives an empty view.
std::string_view Tail(std::string_view line, std::size_t from) {
  return line.size() > from ? line.substr(from) : std::string_view();
}

}  // namespace

TKOVELClientWaits GetKOVELClientWaits() {
  std::lock_guard<std::mutex> lock(g_waitsMu);
  return g_waits;
}

void SetKOVELClientWaits(const TKOVELClientWaits& waits) {
  std::lock_guard<std::mutex> lock(g_waitsMu);
  g_waits = waits;
}

std::string MessageFailureText(bool Utf8, int Code, const std::string& Why) {
  std::string text = std::string(Utf8 ? "KOVELClient: SendMessageUTF8() error, result = "
                                      : "KOVELClient: SendMessage() error, result = ") +
                     std::to_string(Code);
  if (!Why.empty()) text += " (" + Why + ")";
  return text;
}

TKOVELClient::TKOVELClient(const std::string& HostName, int PortNo)
    : TKOVELClient(HostName, PortNo, GetKOVELClientWaits()) {}

TKOVELClient::TKOVELClient(const std::string& HostName, int PortNo,
                           const TKOVELClientWaits& waits)
    : waits_(waits) {
  TKOVELCancel* cancel = CurrentKOVELCancel();
  // A cancelled thread fails here with the same error as a refused connection, but without
  // connecting or sitting out the retry pause.
  if (cancel != nullptr && cancel->Cancelled()) throw EKOVELError("could not open socket(client)");
  sock_ = TKOVELSocket::Connect(HostName, PortNo, waits_.IOTimeoutMs);
  if (!sock_.IsOpen()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(waits_.ConnectRetryMs));
    throw EKOVELError("could not open socket(client)");
  }
  sock_.SetIOTimeout(waits_.IOTimeoutMs);
  cancel_ = cancel;
  // Attached only once the socket is open, so Abort has a descriptor to shut down and a
  // constructor that throws leaves no dangling pointer in the list. A Cancel that came during the
  // connect takes effect inside Attach.
  if (cancel_ != nullptr) cancel_->Attach(this);
}

TKOVELClient::~TKOVELClient() {
  // This body runs before sock_ is destroyed, so Cancel cannot reach the client once its
  // descriptor is being closed.
  if (cancel_ != nullptr) cancel_->Detach(this);
}

void TKOVELClient::Abort() noexcept {
  // The descriptor is set once, by the constructor, and closed only by the
  // destructor, so reading it here races with neither.
  if (sock_.IsOpen()) ::shutdown(sock_.Fd(), SHUT_RDWR);
}

bool TKOVELClient::ReadAnswer(int ms, std::string& answer) {
  // The wait for the first byte has its own bound, ms; the line is then read under the socket's
  // I/O time-out. A time-out, a closed connection and an Abort all give false.
  return sock_.WaitReadable(ms) && sock_.ReadLine(256, answer);
}

int TKOVELClient::AwaitOK() {
  std::string answer;
  if (!ReadAnswer(waits_.AnswerWaitMs, answer)) return KC_NOANSWER;
  return StartsWith(answer, "OK") ? KC_OK : KC_BADANSWER;
}

int TKOVELClient::SendMessage(const Lines& RequestXMLDoc, Lines& ReplyXMLDoc) {
  return Message("MSG:", TransportCipher::None, false, RequestXMLDoc, ReplyXMLDoc);
}

int TKOVELClient::SendMessageUTF8(const Lines& RequestXMLDoc, Lines& ReplyXMLDoc) {
  return Message("USG:", TransportCipher::None, true, RequestXMLDoc, ReplyXMLDoc);
}

int TKOVELClient::CryptSendMessage(const Lines& RequestXMLDoc, Lines& ReplyXMLDoc) {
  return Message("SMG:", TransportCipher::RC2, false, RequestXMLDoc, ReplyXMLDoc);
}

int TKOVELClient::CryptSendMessageUTF8(const Lines& RequestXMLDoc, Lines& ReplyXMLDoc) {
  return Message("USS:", TransportCipher::BlowFish, true, RequestXMLDoc, ReplyXMLDoc);
}

int TKOVELClient::SendMessage(const pugi::xml_document& Request, pugi::xml_document& Reply) {
  return Message("MSG:", TransportCipher::None, false, Request, Reply);
}

int TKOVELClient::SendMessageUTF8(const pugi::xml_document& Request, pugi::xml_document& Reply) {
  return Message("USG:", TransportCipher::None, true, Request, Reply);
}

int TKOVELClient::CryptSendMessage(const pugi::xml_document& Request, pugi::xml_document& Reply) {
  return Message("SMG:", TransportCipher::RC2, false, Request, Reply);
}

int TKOVELClient::CryptSendMessageUTF8(const pugi::xml_document& Request, pugi::xml_document& Reply) {
  return Message("USS:", TransportCipher::BlowFish, true, Request, Reply);
}

int TKOVELClient::Message(const char* command, TransportCipher cipher, bool utf8, const Lines& request,
                          Lines& reply) {
  // Tested before the lines are parsed, so a closed connection is told as KC_NOTOPEN even when the
  // request is bad too.
  if (!sock_.IsOpen()) return KC_NOTOPEN;
  pugi::xml_document doc, answer;
  try {
    LoadLines(doc, request);
  } catch (...) {
    return KC_BADREQUEST;
  }
  const int rc = Message(command, cipher, utf8, doc, answer);
  // KC_OK without a root element means a reply of 0 bytes, and the caller's lines stay as they
  // were.
  if (rc != KC_OK || !answer.document_element()) return rc;
  try {
    reply = SaveLines(answer);
  } catch (...) {
    return KC_BADREPLY;
  }
  return KC_OK;
}

int TKOVELClient::Message(const char* command, TransportCipher cipher, bool utf8,
                          const pugi::xml_document& request, pugi::xml_document& reply) {
  // Cleared at the start so that an early return does not show the state of an earlier exchange.
  sent_ = false;
  LastErrorMessage.clear();
  if (!sock_.IsOpen()) return KC_NOTOPEN;
  std::string plain;
  try {
    // The bytes the request's lines would give: those of the settled
    // document (a settled copy when it is not).
    if (!request.document_element()) return KC_BADREQUEST;
    pugi::xml_document copy;
    const bool settled = IsSettled(request);
    if (!settled) {
      copy.reset(request);
      SettleDocument(copy);
    }
    const pugi::xml_document& doc = settled ? request : copy;
    plain = utf8 ? SaveBytesAs(doc, "utf-8") : SaveBytes(doc);
  } catch (const EXMLSaveError& e) {
    LastErrorMessage = e.what();
    return KC_BADREQUEST;
  } catch (...) {
    return KC_BADREQUEST;
  }
  std::string wire;
  // Everything that can fail locally is done before the first byte goes out, so a bad request
  // never leaves the server in a half-run exchange.
  if (!TransportEncrypt(cipher, plain, wire) || wire.size() > kMaxAnnounced) return KC_ENCRYPT;

  // The encrypted size is announced, not the plain one: 1200 bytes on the wire under "MSG:" go out
  // as "MSG:1200".
  if (!sock_.SendLine(command + std::to_string(wire.size()))) return KC_SENDFAILED;
  std::string answer;
  if (!ReadAnswer(waits_.AnswerWaitMs, answer)) return KC_NOANSWER;
  if (StartsWith(answer, "E1")) return KC_E1;
  if (StartsWith(answer, "E2")) return KC_E2;
  if (StartsWith(answer, "E3")) return KC_E3;
  if (StartsWith(answer, "E4")) return KC_E4;
  if (!StartsWith(answer, "OK")) return KC_BADANSWER;

  if (!sock_.WriteAll(wire)) return KC_SENDFAILED;
  // Set only after the whole write succeeded; with part of the bytes missing, the server does not
  // get as far as running the request.
  sent_ = true;
  // The handler runs before this answer comes, hence the longer wait: by default 600000 ms against
  // 60000 ms for the first one.
  if (!ReadAnswer(waits_.ReplyWaitMs, answer)) return KC_NOANSWER;
  // A request the server could not decipher or read ran nothing there.
  if (StartsWith(answer, "E5") || StartsWith(answer, "E6") || StartsWith(answer, "E8")) sent_ = false;
  // "E7" keeps sent_ true, since the server may have run the handler by then. "E8" has no code of
  // its own and ends below as KC_BADANSWER.
  if (StartsWith(answer, "E5")) return KC_E5;
  if (StartsWith(answer, "E6")) return KC_E6;
  if (StartsWith(answer, "E7")) return KC_E7;
  if (!StartsWith(answer, "OK")) return KC_BADANSWER;
  std::int32_t size = 0;
  if (!ParseCount(Tail(answer, 3), size)) return KC_BADSIZE;
  // The server ends the exchange after announcing 0, so no "OK" is sent back and reply stays
  // untouched.
  if (size == 0) return KC_OK;
  // Must come before the cast below, which would turn a negative size into a huge one.
  if (size < 0) return KC_RECVFAILED;

  std::string received;
  // The server holds the reply back until this "OK" arrives.
  if (!sock_.SendLine("OK") || !sock_.ReadExact(received, static_cast<std::size_t>(size)))
    return KC_RECVFAILED;
  std::string replyPlain;
  if (!TransportDecrypt(cipher, received, replyPlain)) return KC_DECRYPT;
  try {
    // A reply is read as the listener reads a request: one that is not
    // sound in its encoding, or holds what XML does not allow ("&#0;" would
    // cut its text), is no reply, never a value cut short.
    pugi::xml_document doc;
    LoadCheckedBytes(doc, replyPlain);
    if (!doc.document_element()) return KC_BADREPLY;
    // Relabelled only after the bytes were read as they came, so callers see the same declaration
    // from the UTF-8 exchanges as from the others.
    if (utf8) SetDocumentEncoding(doc, "Shift_JIS");
    SettleDocument(doc);
    // The reply is built in a local document and moved out last, so a failure on the way leaves
    // the caller's document unchanged.
    reply = std::move(doc);
  } catch (...) {
    return KC_BADREPLY;
  }
  return KC_OK;
}

bool TKOVELClient::SendFileCommand(const char* command, const std::string& remote) {
  std::string line = command + remote;
  // The limit counts the command word and the zero byte: after the four characters of "PUT:", a
  // name of up to 1019 bytes fits.
  return line.size() + 1 <= kMaxCommandLine && sock_.SendLine(line);
}

int TKOVELClient::PutRemoteFile(const std::string& RemoteFileName,
                                const std::string& LocalFileName) {
  return Put("PUT:", TransportCipher::None, RemoteFileName, LocalFileName);
}

int TKOVELClient::CryptPutRemoteFile(const std::string& RemoteFileName,
                                     const std::string& LocalFileName) {
  return Put("SPT:", TransportCipher::RC2, RemoteFileName, LocalFileName);
}

int TKOVELClient::BFPutRemoteFile(const std::string& RemoteFileName,
                                  const std::string& LocalFileName) {
  return Put("BPT:", TransportCipher::BlowFish, RemoteFileName, LocalFileName);
}

int TKOVELClient::Put(const char* command, TransportCipher cipher, const std::string& remote,
                      const std::string& local) {
  if (!sock_.IsOpen()) return KC_NOTOPEN;
  std::string content, wire;
  // The file is read and encrypted before the command is sent, so a local failure leaves the
  // remote file alone.
  if (!ReadFileBytes(local, content, kMaxUpload)) return KC_LOCALREAD;
  if (!TransportEncrypt(cipher, content, wire)) return KC_ENCRYPT;
  // Assigning a new string lets the plaintext's memory go before the upload, where clear() could
  // keep it.
  content = std::string();

  if (!SendFileCommand(command, remote)) return KC_BADANSWER;
  // Three "OK" answers are due: for the path, for the size, and for the stored file. Only the last
  // one means the upload succeeded.
  if (int rc = AwaitOK(); rc != KC_OK) return rc;
  if (!sock_.SendLine("OK:" + std::to_string(wire.size()))) return KC_TRANSFER;
  if (int rc = AwaitOK(); rc != KC_OK) return rc;
  if (!sock_.WriteAll(wire)) return KC_TRANSFER;
  return AwaitOK();
}

int TKOVELClient::GetRemoteFile(const std::string& RemoteFileName,
                                const std::string& LocalFileName) {
  return Get("GET:", TransportCipher::None, RemoteFileName, LocalFileName);
}

int TKOVELClient::CryptGetRemoteFile(const std::string& RemoteFileName,
                                     const std::string& LocalFileName) {
  return Get("SGT:", TransportCipher::RC2, RemoteFileName, LocalFileName);
}

int TKOVELClient::BFGetRemoteFile(const std::string& RemoteFileName,
                                  const std::string& LocalFileName) {
  return Get("BGT:", TransportCipher::BlowFish, RemoteFileName, LocalFileName);
}

int TKOVELClient::Get(const char* command, TransportCipher cipher, const std::string& remote,
                      const std::string& local) {
  if (!sock_.IsOpen()) return KC_NOTOPEN;
  if (!SendFileCommand(command, remote)) return KC_BADANSWER;
  std::string answer;
  if (!ReadAnswer(waits_.AnswerWaitMs, answer)) return KC_NOANSWER;
  // "NG" is the refusal of the path or the file. Another answer without a usable size, such as
  // "E9", ends as KC_FILESIZE below.
  if (StartsWith(answer, "NG")) return KC_BADANSWER;
  std::int32_t size = 0;
  if (!StartsWith(answer, "OK") || !ParseCount(Tail(answer, 3), size) || size < 0)
    return KC_FILESIZE;
  // The download answers are two bytes without a terminator.
  std::string received, plain;
  // WriteAll and not SendLine: the listener reads exactly two bytes here, and a line end would be
  // left over for its next read.
  if (!sock_.WriteAll("OK") || !sock_.ReadExact(received, static_cast<std::size_t>(size)))
    return KC_TRANSFER;
  if (!TransportDecrypt(cipher, received, plain)) return KC_DECRYPT;
  // The Blowfish download closes with one more answer.
  if (cipher == TransportCipher::BlowFish) sock_.WriteAll("OK");
  try {
    XmtWriteFileAtomically(local, plain);
  } catch (const std::exception&) {
    return KC_LOCALWRITE;
  }
  return KC_OK;
}

int TKOVELClient::ChunkGetRemoteFile(const std::string& RemoteFileName,
                                     const std::string& LocalFileName, bool BlowFish) {
  if (!sock_.IsOpen()) return KC_NOTOPEN;
  const TransportCipher cipher = BlowFish ? TransportCipher::BlowFish : TransportCipher::RC2;
  if (!SendFileCommand(BlowFish ? "GTB:" : "GTE:", RemoteFileName)) return KC_BADANSWER;
  TKOVELFile out;
  for (;;) {
    std::string answer;
    if (!ReadAnswer(waits_.AnswerWaitMs, answer)) return KC_NOANSWER;
    // "CN:" announces a chunk with more to follow, "FN:" the last one; both carry the encrypted
    // size of that chunk.
    const bool last = StartsWith(answer, "FN");
    if (!last && !StartsWith(answer, "CN")) return KC_BADANSWER;
    std::int32_t size = 0;
    if (!ParseCount(Tail(answer, 3), size) || size < 0) return KC_FILESIZE;
    std::string received, plain;
    if (!sock_.WriteAll("OK") || !sock_.ReadExact(received, static_cast<std::size_t>(size)))
      return KC_TRANSFER;
    if (!TransportDecrypt(cipher, received, plain)) return KC_DECRYPT;
    // Opened only after the first chunk was decrypted, so a refused download leaves the local file
    // alone. Unlike Get, chunks go straight into it, and a later failure can leave it incomplete.
    if (!out.IsOpen() && !out.OpenWrite(LocalFileName)) return KC_LOCALWRITE;
    if (!out.Write(plain)) return KC_LOCALWRITE;
    // Close counts as part of writing, so its failure is not reported as success.
    if (last) return out.Close() ? KC_OK : KC_LOCALWRITE;
  }
}

int TKOVELClient::ChunkPutRemoteFile(const std::string& RemoteFileName,
                                     const std::string& LocalFileName, bool BlowFish,
                                     std::size_t ChunkSize) {
  if (!sock_.IsOpen()) return KC_NOTOPEN;
  const TransportCipher cipher = BlowFish ? TransportCipher::BlowFish : TransportCipher::RC2;
  // A size of 0 would never use up the file and the loop would not end; one past kMaxUpload could
  // not be announced. Both fall back to the default.
  if (ChunkSize == 0 || ChunkSize > kMaxUpload) ChunkSize = KOVEL_CHUNK_SIZE;
  TKOVELFile in;
  if (!in.OpenRead(LocalFileName)) return KC_LOCALREAD;
  if (!SendFileCommand(BlowFish ? "PTB:" : "PTE:", RemoteFileName)) return KC_BADANSWER;
  if (int rc = AwaitOK(); rc != KC_OK) return rc;

  std::uint64_t remaining = in.Size();
  for (;;) {
    // With pieces of 1000 bytes, a file of 2500 goes as CN, CN and FN with 500; one of 2000 goes
    // as CN and FN, without an empty piece at the end.
    const bool last = remaining <= ChunkSize;
    const std::size_t n = last ? static_cast<std::size_t>(remaining) : ChunkSize;
    std::string plain, wire;
    // The size was taken once at the start, so a file that has shrunk since gives a short read and
    // stops the upload.
    if (!in.Read(plain, n) || plain.size() != n) return KC_LOCALREAD;
    remaining -= n;
    if (!TransportEncrypt(cipher, plain, wire)) return KC_ENCRYPT;
    if (!sock_.SendLine((last ? "FN:" : "CN:") + std::to_string(wire.size()))) return KC_TRANSFER;
    if (int rc = AwaitOK(); rc != KC_OK) return rc;
    if (!sock_.WriteAll(wire)) return KC_TRANSFER;
    // Each piece takes two answers, one to its size and this one once it is stored; the next piece
    // must not start before it.
    if (int rc = AwaitOK(); rc != KC_OK) return rc;
    if (last) return KC_OK;
  }
}

}  // namespace kovel
