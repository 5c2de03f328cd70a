// Starting a program with posix_spawnp: no shell parses the arguments, and a detached thread per
// child waits for that one child, so nothing else in the process has its children reaped.
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <cerrno>
#include <thread>

#include "app/app.hpp"
#include "app/launcher.hpp"

extern char** environ;

namespace orvask {

const char* const kFileManager = "xdg-open";

namespace {

class PosixLauncher final : public ProgramLauncher {
 public:
  Status Start(const std::string& program, const std::vector<std::string>& args) override {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (int err = posix_spawn_file_actions_init(&actions); err != 0) {
      return std::unexpected(systemError("start", program, err));
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // glibc reports a program that cannot be executed here, after reaping that child itself.
    if (err != 0) return std::unexpected(systemError("start", program, err));
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }
};

}  // namespace

ProgramLauncher& systemLauncher() {
  static PosixLauncher launcher;
  return launcher;
}

}  // namespace orvask
