// Preloaded into the program by tests/main/environment_test.cpp: writes down each change the
// program makes to its environment, with the number of threads its process had at that moment,
// to the file named by PELLOWIN_ENVIRONMENT_WATCH.
#include <dirent.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int thread_count() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

void write_down(const char* call, const std::string& name) {
  const char* path = std::getenv("PELLOWIN_ENVIRONMENT_WATCH");
  if (path == nullptr) return;
  if (FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s %s %d\n", call, name.c_str(), thread_count());
    std::fclose(file);
  }
}

template <typename Function>
Function* next_definition(const char* symbol) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" {

int setenv(const char* name, const char* value, int overwrite) {
  write_down("setenv", name);
  static auto* const real = next_definition<int(const char*, const char*, int)>("setenv");
  return real(name, value, overwrite);
}

int unsetenv(const char* name) {
  write_down("unsetenv", name);
  static auto* const real = next_definition<int(const char*)>("unsetenv");
  return real(name);
}

int putenv(char* entry) {
  write_down("putenv", std::string(entry, std::strcspn(entry, "=")));
  static auto* const real = next_definition<int(char*)>("putenv");
  return real(entry);
}

int clearenv() {
  write_down("clearenv", "*");
  static auto* const real = next_definition<int()>("clearenv");
  return real();
}

}  // extern "C"
