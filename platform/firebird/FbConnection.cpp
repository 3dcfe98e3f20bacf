/*
 * Opens, checks and ends Firebird attachments through the client library's C calls, and creates,
 * reconfigures and drops databases over short-lived attachments of their own. Options travel in a
 * parameter block built for each call, login items first. A nonzero handle marks a connection as
 * attached; Attach stores it only after the status has been checked, so a failed attempt leaves
 * the object unattached.
 */
#include "platform/firebird/FbConnection.h"

#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/firebird/FbStatus.h"

namespace platform::fb {

// Handle() gives out a std::uint32_t pointer that the library's calls take as an isc_db_handle
// pointer, so both must be one type.
static_assert(std::is_same_v<isc_db_handle, std::uint32_t>,
              "the layer keeps client-library handles as 32-bit values");

namespace {

// A database parameter block: version byte, then tagged items.
class Dpb {
 public:
  Dpb() { FBytes.push_back(isc_dpb_version1); }
  void Text(unsigned char tag, std::string_view value) {
    // An item's length is stored in a single byte, so 255 is the longest value it can hold.
    if (value.size() > 255) throw EFbError("connection parameter too long");
    FBytes.push_back(static_cast<char>(tag));
    FBytes.push_back(static_cast<char>(value.size()));
    FBytes.insert(FBytes.end(), value.begin(), value.end());
  }
  void Int(unsigned char tag, std::uint32_t value) {
    FBytes.push_back(static_cast<char>(tag));
    FBytes.push_back(4);
    // Least significant byte first: 16384 (0x4000) becomes 00 40 00 00.
    for (int i = 0; i < 4; ++i) FBytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  const char* Data() const { return FBytes.data(); }
  short Size() const { return static_cast<short>(FBytes.size()); }
  // The block holds the password: wipe it before the memory goes.
  ~Dpb() {
    volatile char* p = FBytes.data();
    for (size_t i = 0; i < FBytes.size(); ++i) p[i] = 0;
  }

 private:
  std::vector<char> FBytes;
};

void AddLogin(Dpb& dpb, const TFbLogin& login) {
  dpb.Text(isc_dpb_user_name, login.User);
  dpb.Text(isc_dpb_password, login.Password);
  if (!login.Charset.empty()) dpb.Text(isc_dpb_lc_ctype, login.Charset);
}

}  // namespace

TFbConnection::~TFbConnection() { ForceClose(); }

void TFbConnection::Attach(const std::string& Path, const TFbLogin& Login) {
  if (FHandle != 0) throw EFbError("connection is already attached");
  Dpb dpb;
  AddLogin(dpb, Login);
  TFbStatus st;
  isc_db_handle h = 0;
  isc_attach_database(&st, 0, Path.c_str(), &h, dpb.Size(), dpb.Data());
  st.Check();
  FHandle = h;
  FPath = Path;
}

void TFbConnection::Detach() {
  if (FHandle == 0) return;
  TFbStatus st;
  isc_detach_database(&st, &FHandle);
  // A failure raises before the handle is cleared below, so ForceClose, at the latest from the
  // destructor, can still give it up.
  st.Check();
  FHandle = 0;
}

void TFbConnection::Ping() {
  if (FHandle == 0) throw EFbError("connection is not attached");
  TFbStatus st;
  fb_ping(&st, &FHandle);
  st.Check();
}

void TFbConnection::ForceClose() noexcept {
  if (FHandle == 0) return;
  TFbStatus st;
  isc_detach_database(&st, &FHandle);
  // A connection the server dropped, or one with an open transaction,
  // cannot be detached cleanly; the handle is given up all the same.
  FHandle = 0;
}

void TFbConnection::CreateDatabase(const std::string& Path, const TFbLogin& Login, int PageSize) {
  Dpb dpb;
  AddLogin(dpb, Login);
  dpb.Int(isc_dpb_page_size, static_cast<std::uint32_t>(PageSize));
  dpb.Int(isc_dpb_sql_dialect, 3);
  dpb.Text(isc_dpb_set_db_charset, "UTF8");
  // Filled without waiting for the disk; ForcedWrites turns syncing on.
  dpb.Int(isc_dpb_force_write, 0);
  TFbStatus st;
  isc_db_handle h = 0;
  isc_create_database(&st, 0, Path.c_str(), &h, dpb.Size(), dpb.Data(), 0);
  st.Check();
  isc_detach_database(&st, &h);
  st.Check();
}

void TFbConnection::ForcedWrites(const std::string& Path, bool On, const TFbLogin& Login) {
  Dpb dpb;
  AddLogin(dpb, Login);
  dpb.Int(isc_dpb_force_write, On ? 1 : 0);
  TFbStatus st;
  isc_db_handle h = 0;
  // Attaching with this block is what applies the setting, so nothing needs to run before the
  // detach.
  isc_attach_database(&st, 0, Path.c_str(), &h, dpb.Size(), dpb.Data());
  st.Check();
  isc_detach_database(&st, &h);
  st.Check();
}

void TFbConnection::DropDatabase(const std::string& Path, const TFbLogin& Login) {
  TFbConnection c;
  c.Attach(Path, Login);
  TFbStatus st;
  isc_drop_database(&st, c.Handle());
  st.Check();
  // The drop has ended the attachment; a zero handle keeps c's destructor from detaching it again.
  // When Check raises instead, that destructor closes it.
  c.FHandle = 0;
}

}  // namespace platform::fb
