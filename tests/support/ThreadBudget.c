/* Test support: a machine that runs out of threads, for a program (a client
 * program, the server) started with this library in LD_PRELOAD.
 *
 * CASTRA_TEST_THREAD_BUDGET names a file. While the file is missing every
 * thread is made. While it is there it holds one or two numbers, "LEFT" or
 * "LEFT REFUSED", and may end in the word "all":
 *   - LEFT more threads are made, each one counting it down;
 *   - then, with one number, every further thread is refused; with two,
 *     the next REFUSED threads are refused (each counting it down) and
 *     every one after them is made again.
 * So "0" refuses every thread, "2" the third and every one after it, and
 * "2 1" the third alone. A refused pthread_create fails with EAGAIN, as at
 * the system's thread limit.
 *
 * Without "all" only the program's own threads count (std::thread: the
 * server's and the request runner's workers, the bounded steps' timers);
 * threads that libraries start for themselves (Qt's pool and X connection
 * reader, the database client's) are left alone, so that only the
 * program's own code meets the limit. With "all" every thread of the
 * process counts, Qt's too: the machine truly out of threads. */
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
    long left = 0, refused = -1;
    char word[8] = "";
    int all = 0;
    if (fscanf(f, "%ld", &left) != 1) left = 0;
    if (fscanf(f, "%7s", word) == 1) {
      if (strcmp(word, "all") == 0) {
        all = 1;
      } else {
        refused = strtol(word, NULL, 10);
        all = fscanf(f, "%7s", word) == 1 && strcmp(word, "all") == 0;
      }
    }
    if (!OwnThread && !all) {
      /* A library's own thread, and the budget spares them. */
    } else if (left > 0) {
      --left;
    } else if (refused != 0) {
      allowed = 0;
      if (refused > 0) --refused;
    }
    rewind(f);
    /* The blanks cover what is left of a longer text before. */
    if (refused < 0) {
      fprintf(f, "%ld%s\n                    \n", left, all ? " all" : "");
    } else {
      fprintf(f, "%ld %ld%s\n                    \n", left, refused, all ? " all" : "");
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
