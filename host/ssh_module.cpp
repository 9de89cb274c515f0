/*
 * Finds the SSH shared object from the running program's own path, loads it and returns the
 * function table its one C symbol hands out.
 */
#include "host/ssh_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvl::host {

const SshModule* LoadSshModule(std::string& error) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    error = "cannot find the program's own folder";
    return nullptr;
  }
  // readlink adds no terminator, so the length must come from n.
  std::string dir(self, static_cast<std::size_t>(n));
  dir.erase(dir.rfind('/'));
  const std::string name = "kvlhost-ssh.so";
  std::string tried;
  for (const std::string& path :
       {dir + "/" + name, dir.substr(0, dir.rfind('/')) + "/lib/games/korvalo/" + name}) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      // An absent file only moves the search on; one that exists but will not load ends it with
      // the loader's reason.
      tried += (tried.empty() ? "" : ", ") + path;
      continue;
    }
    // RTLD_NOW resolves every function here, so a missing one fails now and not during a call.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto get = module ? reinterpret_cast<const SshModule* (*)()>(dlsym(module, "kvl_ssh_module"))
                      : nullptr;
    if (!get) {
      const char* why = dlerror();
      error = "cannot load " + path + ": " + (why ? why : "no kvl_ssh_module");
      return nullptr;
    }
    return get();
  }
  error = "the SSH part is not installed (no " + tried + ")";
  return nullptr;
}

}  // namespace kvl::host
