/* Test support: a machine that runs out of threads, for a client program
 * started with this library in LD_PRELOAD.
 *
 * CASTRA_TEST_THREAD_BUDGET names a file. While the file is missing every
 * thread is made. While it is there it holds how many more threads of the
 * program's own (std::thread: the request runner's workers, the bounded
 * steps' timers) may still be made: each one made counts it down, and at
 * 0 pthread_create fails with EAGAIN, as at the system's thread limit.
 * Qt's own threads (the X connection's reader, made at start) are left
 * alone, so that only the program's waits meet the limit. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int (*TCreate)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static pthread_mutex_t budget_lock = PTHREAD_MUTEX_INITIALIZER;

/* True when Start is code of the C++ library: a std::thread's body. */
static int FromStdThread(void* (*Start)(void*)) {
  Dl_info info;
  if (dladdr((void*)Start, &info) == 0 || info.dli_fname == NULL) return 0;
  return strstr(info.dli_fname, "libstdc++") != NULL;
}

/* True when the budget file allows one more thread (and counts it). */
static int Allowed(const char* Path) {
  int allowed = 1;
  pthread_mutex_lock(&budget_lock);
  FILE* f = fopen(Path, "r+");
  if (f != NULL) {
    long left = 0;
    if (fscanf(f, "%ld", &left) != 1) left = 0;
    if (left <= 0) {
      allowed = 0;
    } else {
      rewind(f);
      fprintf(f, "%ld\n        \n", left - 1);
    }
    fclose(f);
  }
  pthread_mutex_unlock(&budget_lock);
  return allowed;
}

int pthread_create(pthread_t* Thread, const pthread_attr_t* Attr, void* (*Start)(void*), void* Arg) {
  static TCreate real = NULL;
  if (real == NULL) real = (TCreate)dlsym(RTLD_NEXT, "pthread_create");
  if (real == NULL) return EAGAIN;
  const char* path = getenv("CASTRA_TEST_THREAD_BUDGET");
  if (path != NULL && *path != '\0' && FromStdThread(Start) && !Allowed(path)) return EAGAIN;
  return real(Thread, Attr, Start, Arg);
}
