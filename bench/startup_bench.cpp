// Start-up of the desktop application: from starting the process to its main
// window shown for real (opacity 1 after the first frame was drawn), watched
// from outside through the X server. Runs itself under xvfb-run when there is
// no display.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// Starts the application again and again and measures, as an X client, how long it takes until one
// of its top-level windows has full opacity. The benchmark subscribes to events on the root window
// before it starts a process, follows windows as they are created, and ends the process after each
// run. A temporary folder, passed through the environment, is shared by the runs. Without a
// display, main replaces itself with a copy running under xvfb-run.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Asks for a single 32-bit item. A window without the property yields no items, so it counts as
// not yet opaque.
bool opaque(Display* d, Window w, Atom opacity) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, opacity, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) != Success) {
    return false;
  }
  // Xlib hands 32-bit items over as longs, sign-extended.
  const bool full =
      data != nullptr && n == 1 && format == 32 && uint32_t(*reinterpret_cast<unsigned long*>(data)) == 0xFFFFFFFFu;
  if (data) XFree(data);
  return full;
}

// Ends and reaps the process when an iteration's scope is left, by break as well. The test matters
// because kill with -1 would signal every process the user may signal.
struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

void BM_StartupToShownWindow(benchmark::State& state) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    state.SkipWithError("no X display");
    return;
  }
  const Atom opacity = XInternAtom(d, "_NET_WM_WINDOW_OPACITY", False);
  const Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  // Waits until the server has handled the subscription, so windows created by the first process
  // cannot be missed.
  XSync(d, False);
  char tmpl[] = "/tmp/ostrel-startup-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  fs::create_directories(dir / "runtime");
  fs::permissions(dir / "runtime", fs::perms::owner_all);
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  envText.push_back("OSTREL_CONFIG_DIR=" + (dir / "config").string());
  envText.push_back("XDG_RUNTIME_DIR=" + (dir / "runtime").string());
  envText.push_back("QT_QPA_PLATFORM=xcb");
  std::vector<char*> env;
  // The pointers are taken after the last string is added; a growing vector would move the strings
  // and leave the pointers dangling.
  for (auto& s : envText) env.push_back(s.data());
  env.push_back(nullptr);
  double mappedMs = 0;

  for (auto _ : state) {
    const auto start = Clock::now();
    Child child;
    char* argv[] = {const_cast<char*>(OSTREL_BINARY), nullptr};
    if (posix_spawn(&child.pid, OSTREL_BINARY, nullptr, nullptr, argv, env.data()) != 0) {
      state.SkipWithError("cannot start ostrel");
      break;
    }
    bool shown = false;
    std::vector<Window> watched;
    bool died = false;
    bool mapped = false;
    while (!shown && !died) {
      // With nothing queued, it waits at most 100 ms for the connection and then checks whether
      // the process has ended, so an early exit can't leave the loop waiting for ever.
      if (XPending(d) == 0) {
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        ::poll(&p, 1, 100);
        died = ::waitpid(child.pid, nullptr, WNOHANG) == child.pid;
        // The process has been reaped here, so its number may be reused; -1 stops the destructor
        // from signalling a stranger.
        if (died) child.pid = -1;
        continue;
      }
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == CreateNotify && ev.xcreatewindow.parent == root) {
        const Window w = ev.xcreatewindow.window;
        XSelectInput(d, w, PropertyChangeMask | StructureNotifyMask);
        watched.push_back(w);
        // Read after subscribing to changes: a value set before the subscription sends no event
        // and is caught here, and a later one arrives as a PropertyNotify.
        shown = opaque(d, w, opacity);
      } else if (ev.type == MapNotify && !mapped) {
        // A map can be reported twice, through the root and through the window itself, so just the
        // first in a run is added to the sum.
        mapped = true;
        mappedMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      } else if (ev.type == PropertyNotify && ev.xproperty.atom == opacity && ev.xproperty.state == PropertyNewValue) {
        shown = opaque(d, ev.xproperty.window, opacity);
      }
    }
    if (died) {
      state.SkipWithError("ostrel ended before its window showed");
      break;
    }
    // The time is supplied by hand, so ending the process and clearing the events do not count.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.PauseTiming();
    for (Window w : watched) XSelectInput(d, w, NoEventMask);
    XSync(d, True);  // drop the events of this run
    state.ResumeTiming();
  }
  state.counters["first_map_ms"] = state.iterations() ? mappedMs / double(state.iterations()) : 0;
  XCloseDisplay(d);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

BENCHMARK(BM_StartupToShownWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0') {
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                               const_cast<char*>("-screen 0 1600x1000x24 -nolisten tcp")};
    // The link gives the full path of the running program, which works even if argv[0] is a
    // relative or bare name.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    args.push_back(self.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("xvfb-run", args.data());
    // Reached only if execvp failed, since on success it does not return.
    std::perror("xvfb-run");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
