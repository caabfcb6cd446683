// The observation's two costly steps on a real GTK window, each beside the
// least the same work can cost:
//   (a) the walk of a window with 2,000 labels (the walk's limits, every
//       record property, the revision) beside a bare libatspi recursive walk
//       of the same window that stops at the same 320 visits and reads only
//       child counts and children;
//   (b) the capture step of a 1920 x 1080 window (the grab, RGBA and the
//       identity check after it: capture_window without its PNG) beside one
//       bare XGetImage of it;
//   (c) the observation of gedit's window beside a bare pyatspi walk of the
//       same window over the nodes the observation visits (every node's
//       name, role and states, and below a node only when it is showing, as
//       the observation walks), run after run in one series; the observation
//       is to take at most 1.2 times the walk.
// Run under a display and a session bus, for example
//   xvfb-run -s "-screen 0 1920x1080x24" dbus-run-session -- tarvo_cua_observation_bench
// The program starts openbox and its own window (itself with --window).

#include "bench/support/pipe_child.hpp"
#include "bench/support/run_statistics.hpp"
#include "bench/support/verdict.hpp"
#include "cua/service/observation/tree_walk.hpp"
#include "cua/service/observation/window_capture.hpp"
#include "cua/service/targeting/window_targeting.hpp"
#include "platform/desktop/accessibility_atspi.hpp"
#include "platform/desktop/window_capture_x11.hpp"
#include "platform/desktop/windows_x11.hpp"

#include <atspi/atspi.h>
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int kLabels = 2000;

// The figures this bench stands for: each is a missed one when the desktop
// it measures does not start.
constexpr const char* kWalkFigure = "observation walk over the bare libatspi walk";
constexpr const char* kCaptureFigure = "capture step over one bare XGetImage";
constexpr const char* kGeditFigure = "gedit observation over the bare walk";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  tarvo::bench::PipeChild::kill_all();
  tarvo::bench::end_unmeasured({kWalkFigure, kCaptureFigure, kGeditFigure}, what);
}

gboolean quit_on_input_end(GIOChannel*, GIOCondition, gpointer) {
  gtk_main_quit();
  return FALSE;
}

// The window under measurement: undecorated, 1920 x 1080 at the origin,
// 2,000 labels in a grid; it ends when its standard input does.
int run_window(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "observation bench");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 1920, 1080);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* grid = gtk_flow_box_new();
  gtk_flow_box_set_min_children_per_line(GTK_FLOW_BOX(grid), 40);
  gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(grid), 40);
  for (int i = 0; i < kLabels; ++i) {
    GtkWidget* label = gtk_label_new(std::to_string(i).c_str());
    gtk_flow_box_insert(GTK_FLOW_BOX(grid), label, -1);
  }
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroller), grid);
  gtk_container_add(GTK_CONTAINER(window), scroller);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), quit_on_input_end, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

std::unique_ptr<tarvo::bench::PipeChild> window_manager;
std::unique_ptr<tarvo::bench::PipeChild> window_program;
tarvo::platform::ClientWindow target;

bool wait_for(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Why the desktop under measurement did not start; empty once it has.
std::string start_desktop(const char* self) {
  window_manager = std::make_unique<tarvo::bench::PipeChild>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"});
  if (!wait_for([] { return tarvo::platform::read_client_windows().has_value(); })) return "no window manager";
  window_program = std::make_unique<tarvo::bench::PipeChild>(std::vector<std::string>{self, "--window"});
  const auto pid = static_cast<std::uint32_t>(window_program->pid());
  const bool shown = wait_for([&] {
    const auto desktop = tarvo::platform::read_client_windows();
    if (!desktop) return false;
    for (const auto& window : desktop->windows) {
      if (window.pid == pid && window.bounds.width >= 1920) {
        target = window;
        return true;
      }
    }
    return false;
  });
  if (!shown) return "the bench window did not show";
  tarvo::platform::request_window_activation(target.window);
  // The accessibility bridge of the window is up once the walk sees it.
  if (!wait_for([&] { return tarvo::cua::service::observe_semantic_tree(static_cast<std::int32_t>(pid), "bench").has_value(); })) {
    return "the bench window is not readable through AT-SPI";
  }
  return {};
}

void stop_desktop() {
  window_program.reset();
  ::kill(window_manager->pid(), SIGTERM);
  window_manager.reset();
}

int bare_walk(AtspiAccessible* accessible, int& visits) {
  if (visits >= 320) return 0;
  ++visits;
  const gint count = atspi_accessible_get_child_count(accessible, nullptr);
  int total = 1;
  for (gint i = 0; i < count && visits < 320; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, nullptr);
    if (child == nullptr) continue;
    total += bare_walk(child, visits);
    g_object_unref(child);
  }
  return total;
}

void BM_ObservationWalk(benchmark::State& state) {
  for (auto _ : state) {
    auto observed = tarvo::cua::service::observe_semantic_tree(static_cast<std::int32_t>(target.pid), "bench");
    if (!observed) fail(observed.error());
    benchmark::DoNotOptimize(observed->revision);
  }
}

void BM_BareAtspiWalk(benchmark::State& state) {
  for (auto _ : state) {
    auto root = tarvo::platform::window_accessible(target.pid, target.bounds);
    if (!root) fail(root.error());
    int visits = 0;
    benchmark::DoNotOptimize(bare_walk(static_cast<AtspiAccessible*>(root->object()), visits));
  }
}

// The observation as the capture reads it: the window's identity and bounds.
tarvo::cua::service::SemanticObservation observed_target() {
  const auto identity = tarvo::cua::service::window_info_for_process(target.window, target.pid);
  if (!identity) fail(identity.error().message());
  tarvo::cua::service::SemanticObservation observation;
  observation.identity = *identity;
  observation.window_bounds = target.bounds;
  return observation;
}

void BM_CaptureStep(benchmark::State& state) {
  const auto observation = observed_target();
  for (auto _ : state) {
    auto picture = tarvo::cua::service::capture_window_pixels(observation);
    if (!picture) fail(picture.error());
    benchmark::DoNotOptimize(picture->pixels.data());
  }
}

// The identity check alone, to show its share of the step.
void BM_IdentityCheck(benchmark::State& state) {
  const auto observation = observed_target();
  auto connection = tarvo::platform::XConnection::open();
  if (!connection) fail("no display");
  for (auto _ : state) {
    if (!tarvo::cua::service::check_approved_window_geometry(*connection, observation.identity, target.bounds)) {
      fail("identity");
    }
  }
}

void BM_BareXGetImage(benchmark::State& state) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) fail("no display");
  for (auto _ : state) {
    XImage* image = XGetImage(display, target.window, 0, 0, 1920, 1080, AllPlanes, ZPixmap);
    if (image == nullptr) fail("XGetImage");
    benchmark::DoNotOptimize(image->data);
    XDestroyImage(image);
  }
  XCloseDisplay(display);
}

// The bare walk: Python with pyatspi, started once; each input line walks
// the first frame of the application with the process id given, reading
// every node's name, role and states, going below a node only when it is
// showing (nothing below a hidden node shows, and the observation does not
// walk there either), and answers its own time in milliseconds and the node
// count.
constexpr const char* kPyatspiWalk = R"py(
import sys, time, pyatspi
pid = int(sys.argv[1])
def frame():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            for child in app:
                if child is not None and child.getRole() == pyatspi.ROLE_FRAME:
                    return child
    return None
def walk(node):
    states = node.getState()
    node.name, node.getRole()
    count = 1
    if not states.contains(pyatspi.STATE_SHOWING):
        return count
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            count += walk(child)
    return count
for line in sys.stdin:
    start = time.perf_counter()
    found = frame()
    nodes = walk(found) if found is not None else 0
    print("%.3f %d" % ((time.perf_counter() - start) * 1000.0, nodes), flush=True)
)py";

constexpr double kGeditTarget = 1.2;
constexpr int kGeditRuns = 21;

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// gedit in a private home, observed and walked in turn.
void gedit_series() {
  if (::access("/usr/bin/gedit", X_OK) != 0) {
    tarvo::bench::judge_unmeasured(kGeditFigure, "/usr/bin/gedit is missing (scripts/install-deps installs it)");
    return;
  }
  char home_template[] = "/tmp/tarvo-gedit-bench-XXXXXX";
  if (::mkdtemp(home_template) == nullptr) fail("mkdtemp");
  const std::string home = home_template;
  const std::vector<std::string> environment = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                                "XDG_CACHE_HOME=" + home + "/cache", "XDG_DATA_HOME=" + home + "/data",
                                                "GSETTINGS_BACKEND=memory"};
  auto gedit = std::make_unique<tarvo::bench::PipeChild>(std::vector<std::string>{"/usr/bin/gedit", "--standalone"},
                                                         environment);
  const auto pid = static_cast<std::int32_t>(gedit->pid());
  if (!wait_for([&] { return tarvo::cua::service::observe_semantic_tree(pid, "gedit").has_value(); })) {
    gedit.reset();
    std::filesystem::remove_all(home);
    tarvo::bench::judge_unmeasured(kGeditFigure, "gedit is not readable through AT-SPI");
    return;
  }
  auto walker = std::make_unique<tarvo::bench::PipeChild>(
      std::vector<std::string>{"/usr/bin/python3", "-c", kPyatspiWalk, std::to_string(pid)});
  std::vector<double> observed;
  std::vector<double> walked;
  std::size_t elements = 0;
  long nodes = 0;
  // One warm-up of each, then the two in turn.
  for (int run = -1; run < kGeditRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    auto observation = tarvo::cua::service::observe_semantic_tree(pid, "gedit");
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!observation) fail(observation.error());
    if (::write(walker->input(), "walk\n", 5) != 5) fail("walker input");
    const std::string answer = read_line(walker->output());
    double walk_ms = 0;
    if (std::sscanf(answer.c_str(), "%lf %ld", &walk_ms, &nodes) != 2 || nodes == 0) fail("walker: " + answer);
    if (run < 0) continue;
    observed.push_back(took.count());
    walked.push_back(walk_ms);
    elements = observation->elements.size();
  }
  walker.reset();
  gedit.reset();
  std::filesystem::remove_all(home);
  const double ratio = median(observed) / median(walked);
  std::printf("gedit observation: median %.1f ms (min %.1f), %zu elements\n", median(observed),
              *std::min_element(observed.begin(), observed.end()), elements);
  std::printf("bare pyatspi walk: median %.1f ms (min %.1f), %ld nodes\n", median(walked),
              *std::min_element(walked.begin(), walked.end()), nodes);
  tarvo::bench::judge_at_most(kGeditFigure, ratio, kGeditTarget);
}

void ten_runs(benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 10)->UseRealTime(); }

}  // namespace

BENCHMARK(BM_ObservationWalk)->Apply(ten_runs);
BENCHMARK(BM_BareAtspiWalk)->Apply(ten_runs);
BENCHMARK(BM_CaptureStep)->Apply(ten_runs);
BENCHMARK(BM_BareXGetImage)->Apply(ten_runs);
BENCHMARK(BM_IdentityCheck)->Apply(ten_runs);

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--window") == 0) return run_window(argc, argv);
  const auto unmeasured = [](const std::string& why) {
    for (const char* figure : {kWalkFigure, kCaptureFigure, kGeditFigure}) tarvo::bench::judge_unmeasured(figure, why);
    tarvo::bench::PipeChild::kill_all();
    return tarvo::bench::verdict_exit_code();
  };
  if (std::getenv("DISPLAY") == nullptr) {
    return unmeasured("no display: run under a display and a session bus (xvfb-run dbus-run-session)");
  }
  tarvo::bench::PipeChild::end_all_on_fatal_signals();
  if (const std::string why = start_desktop(argv[0]); !why.empty()) return unmeasured(why);
  // The two sides of each pair alternate run by run.
  std::vector<char*> arguments(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  arguments.push_back(interleave.data());
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  tarvo::bench::KeptTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  times.judge_ratio(kWalkFigure, "BM_ObservationWalk", "BM_BareAtspiWalk", 1.5);
  times.judge_ratio(kCaptureFigure, "BM_CaptureStep", "BM_BareXGetImage", 1.5);
  benchmark::Shutdown();
  gedit_series();
  stop_desktop();
  return tarvo::bench::verdict_exit_code();
}
