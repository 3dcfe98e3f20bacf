/*
 * Keeps one password for the whole process behind a mutex; readers get a copy, so a later change
 * cannot touch it.
 */
#include "platform/firebird/FbLogin.h"

#include <cstdlib>
#include <mutex>

namespace platform::fb {

namespace {

std::mutex& Guard() {
  static std::mutex m;
  return m;
}

std::string& Stored() {
  static std::string value = [] {
    const char* env = std::getenv("CASTRA_FIREBIRD_PASSWORD");
    // An empty variable counts as unset, just like a missing one.
    return std::string(env != nullptr && *env != '\0' ? env : "pelicanox");
  }();
  return value;
}

}  // namespace

std::string DatabasePassword() {
  std::lock_guard<std::mutex> lk(Guard());
  return Stored();
}

void SetDatabasePassword(std::string_view Password) {
  std::lock_guard<std::mutex> lk(Guard());
  Stored() = std::string(Password);
}

}  // namespace platform::fb
