#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  std::string dir(self);
  dir.erase(dir.rfind('/'));
  std::string path = dir + "/OrvexInversionCore_sse2.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return 1;
  auto entry = reinterpret_cast<int (*)(int, char**)>(dlsym(lib, "orvex_engine_main"));
  if (!entry) return 1;
  return entry(argc, argv);
}
