// Sets the process's local time zone (TZ) for the life of one object, and
// puts back the zone it found. Tests that read or write local times under
// a known zone hold one for the length of the test.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

class LocalZone {
 public:
  explicit LocalZone(const char* Zone) {
    const char* old = std::getenv("TZ");
    FHad = old != nullptr;
    if (FHad) FOld = old;
    setenv("TZ", Zone, 1);
    tzset();
  }
  ~LocalZone() {
    if (FHad) {
      setenv("TZ", FOld.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  bool FHad = false;
  std::string FOld;
};
