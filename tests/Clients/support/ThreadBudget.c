/* Test support: a machine that runs out of threads, for a client program
 * started with this library in LD_PRELOAD.
 *
 * CASTRA_TEST_THREAD_BUDGET names a file. While the file is missing every
 * thread is made. While it is there it holds how many more threads may
 * still be made: each one made counts it down, and at 0 pthread_create
 * fails with EAGAIN, as at the system's thread limit.
 *
 * "N" counts the program's own threads only (std::thread: the request
 * runner's workers, the bounded steps' timers); Qt's own threads are left
 * alone, so that only the program's waits meet the limit. "N all" counts
 * every thread of the process, Qt's too (the pool its painting and image
 * scaling hand their parts to, the X connection's reader): the machine
 * truly out of threads. */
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
static int Allowed(const char* Path, int OwnThread) {
  int allowed = 1;
  pthread_mutex_lock(&budget_lock);
  FILE* f = fopen(Path, "r+");
  if (f != NULL) {
    long left = 0;
    char scope[8] = "";
    if (fscanf(f, "%ld", &left) != 1) left = 0;
    const int all = fscanf(f, "%7s", scope) == 1 && strcmp(scope, "all") == 0;
    if (!OwnThread && !all) {
      /* Qt's thread, and the budget spares them. */
    } else if (left <= 0) {
      allowed = 0;
    } else {
      rewind(f);
      fprintf(f, "%ld%s\n        \n", left - 1, all ? " all" : "");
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
  if (path != NULL && *path != '\0' && !Allowed(path, FromStdThread(Start))) return EAGAIN;
  return real(Thread, Attr, Start, Arg);
}
