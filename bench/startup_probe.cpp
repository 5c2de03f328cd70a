// orvask-bench-startup WATCH_MS -- COMMAND...: starts COMMAND on $DISPLAY, watches the screen for
// WATCH_MS and prints one line: "<ms from exec to the final picture> <PSS of the process tree, KiB>
// <frames seen> <USS of the process tree, KiB> <its private dirty pages, KiB>".
// The final picture is the screen at the end of the watch; the time is where the last stretch of
// frames that all look like it (but for a caret's blink) began; it fails when the screen was still
// changing in the watch's last second. The program is then stopped.
// Needs no help from the program watched, so the app and a bare window are timed alike.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Frame {
  double ms;                       // since the exec
  std::vector<std::uint32_t> px;   // the whole screen
};

// Share of pixels where the two frames differ.
double difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  std::size_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff += a[i] != b[i];
  return static_cast<double>(diff) / static_cast<double>(a.size());
}

std::vector<std::uint32_t> grab(Display* display, Window root, int w, int h) {
  XImage* image = XGetImage(display, root, 0, 0, w, h, AllPlanes, ZPixmap);
  std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h);
  if (!image) return px;
  for (int y = 0; y < h; ++y) {
    std::memcpy(px.data() + static_cast<std::size_t>(y) * w,
                image->data + static_cast<std::size_t>(y) * image->bytes_per_line,
                static_cast<std::size_t>(w) * 4);
  }
  XDestroyImage(image);
  return px;
}

// The process and all its descendants, from the parent links in /proc.
std::set<int> tree(int top) {
  std::set<int> found{top};
  for (bool grew = true; grew;) {
    grew = false;
    DIR* proc = opendir("/proc");
    while (dirent* e = readdir(proc)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0 || found.count(pid)) continue;
      std::ifstream status(std::string("/proc/") + e->d_name + "/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("PPid:", 0) == 0) {
          if (found.count(std::atoi(line.c_str() + 5))) {
            found.insert(pid);
            grew = true;
          }
          break;
        }
      }
    }
    closedir(proc);
  }
  return found;
}

struct Memory {
  long pssKiB = 0;
  // The pages no other process maps (the sum of Private_*). A library's pages that no other
  // process maps just then count here too, so a WebKit process elsewhere on the machine still
  // moves it, by the engine's libraries, less than PSS.
  long ussKiB = 0;
  // Of those, the pages written (Private_Dirty and Private_Hugetlb): what the programs made
  // themselves, which no other process can move.
  long dirtyKiB = 0;
};

Memory memoryOf(const std::set<int>& pids) {
  Memory total;
  for (int pid : pids) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      const long kib = std::atol(line.c_str() + colon + 1);
      if (line.rfind("Pss:", 0) == 0) total.pssKiB += kib;
      if (line.rfind("Private_", 0) == 0) total.ussKiB += kib;
      if (line.rfind("Private_Dirty:", 0) == 0 || line.rfind("Private_Hugetlb:", 0) == 0) {
        total.dirtyKiB += kib;
      }
    }
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
    std::fprintf(stderr, "usage: orvask-bench-startup WATCH_MS -- COMMAND...\n");
    return 2;
  }
  const double watchMs = std::atof(argv[1]);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "orvask-bench-startup: no display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attrs;
  XGetWindowAttributes(display, root, &attrs);
  const int w = attrs.width, h = attrs.height;
  if (attrs.depth < 24) {
    std::fprintf(stderr, "orvask-bench-startup: needs a 24-bit screen\n");
    return 1;
  }
  std::vector<Frame> frames;
  frames.push_back({0, grab(display, root, w, h)});  // the empty screen

  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[3], argv + 3);
    std::perror("exec");
    _exit(127);
  }
  for (;;) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (ms > watchMs) break;
    auto px = grab(display, root, w, h);
    if (px != frames.back().px) frames.push_back({ms, std::move(px)});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const Memory memory = memoryOf(tree(child));

  // The start of the last stretch that all looks like the final picture.
  const auto& last = frames.back().px;
  std::size_t first = frames.size() - 1;
  while (first > 0 && difference(frames[first - 1].px, last) < 0.002) --first;
  const double paintedMs = frames[first].ms;
  // ORVASK_BENCH_FRAMES set: each change of the screen on standard error, for a look at what
  // the time is made of (when, and how much of the screen differs from the final picture).
  if (std::getenv("ORVASK_BENCH_FRAMES")) {
    for (const Frame& f : frames) std::fprintf(stderr, "frame %8.1f ms %6.3f\n", f.ms, difference(f.px, last));
  }
  // A picture that changed in the watch's last second may not be the final one yet.
  const bool settled = frames.size() > 1 && first > 0 && paintedMs < watchMs - 1000;

  // For a look at what was timed: ORVASK_BENCH_SHOT names a PPM file for the final picture.
  if (const char* shot = std::getenv("ORVASK_BENCH_SHOT")) {
    if (FILE* f = std::fopen(shot, "wb")) {
      std::fprintf(f, "P6\n%d %d\n255\n", w, h);
      for (std::uint32_t p : last) {
        const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16),
                                      static_cast<unsigned char>(p >> 8),
                                      static_cast<unsigned char>(p)};
        std::fwrite(rgb, 1, 3, f);
      }
      std::fclose(f);
    }
  }
  kill(child, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(child, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  if (!settled) {
    std::fprintf(stderr, "orvask-bench-startup: the screen did not settle in %g ms\n", watchMs);
    return 1;
  }
  std::printf("%.1f %ld %zu %ld %ld\n", paintedMs, memory.pssKiB, frames.size(), memory.ussKiB,
              memory.dirtyKiB);
  return 0;
}
