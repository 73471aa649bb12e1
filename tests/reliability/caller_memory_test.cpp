// Every exported function that takes a pointer, called in a child process
// with caller memory that faults: NULL, and buffers that end where an
// unreadable page begins.  What must hold, whatever the caller passes: no
// call faults while it holds the writer lock, where the fault would leave a
// record half-written and the lock to be recovered.  Beyond that, by the kind
// of memory:
//
//  - NULL for every text and every buffer the function only reads: the call
//    completes (NULL is refused before the lock, clears the field, or is the
//    empty text);
//  - texts without a terminator, of exactly the most the function may read
//    of a text (its field's characters), and input buffers of exactly the
//    size its contract gives, each ending at the unreadable page: the call
//    completes, so no read runs past a field or a contract;
//  - the same one byte shorter (an unterminated text shorter than its field
//    is no text, a buffer shorter than promised is the caller's fault): the
//    call may fault, but not under the writer lock;
//  - NULL outputs: a getter may fault writing one, but not under the writer
//    lock.
//
// Faults under the reader lock are allowed where outputs fault: a reader
// leaves nothing half-written.  Inputs are read before the lock, so they
// never fault inside a section.  The calls come from the fuzzers' call table, one
// entry per function of the header.  The recording fake counts the sections
// a child has open in memory shared with the parent, which so sees whether a
// child that faulted held a lock at that moment.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "fake_region_test.h"
#include "fixed_arguments.h"
#include "platform.h"

namespace {

enum class Mode { probe, null_inputs, exact_inputs, short_inputs, null_outputs };

// The bytes of the unterminated texts; the connection names are made of them
// too, so that the name lookups compare all the way.
constexpr char kTextByte = 'x';

// The most a function may read of a caller's text without a terminator: the
// characters of the field it goes into, and one byte more where a longer
// text is refused instead of cut (that byte tells).  The lookups compare
// with a 128-byte name field.
const std::map<std::string, size_t> &text_bounds() {
  static const std::map<std::string, size_t> bounds = {
      {"wanboard_set_wandmanager_name", 127},
      {"wanboard_set_wandmanager_stateinfo", 127},
      {"wanboard_set_active_provider", 127},
      {"wanboard_set_ipbridge_config", 15},
      {"wanboard_get_connection_for_name", 128},
      {"wanboard_get_nr_by_name", 128},
      {"wanboard_set_ipv4_errorstring", 127},
      {"wanboard_set_ipv6_errorstring", 127},
      {"wanboard_set_errorstring", 127},
      {"wanboard_set_acname", 127},
      {"wanboard_set_name", 127},
      {"wanboard_set_sg_name", 127},
      {"wanboard_set_ifacename", 15},
      {"wanboard_set_dnsdomain", 511},
      {"wanboard_set_sipserver", 127},
      {"wanboard_set_vcc_ifname", 15},
      {"wanboard_set_vcc_net_us_master", 15},
      {"wanboard_add_nqosbridge", 127},
      {"wanboard_set_sync_group_name", 127},
      {"wanboard_set_docsis_initstate", 63},
      {"wanboard_set_ui_lineid_sg", 46},
      {"wanboard_set_ui_tr069_sg", 131},
      {"wanboard_add_ipv6_ntpserver", 128},
      {"wanboard_set_ipv6_aftrfqdn", 127},
  };
  return bounds;
}

// How a child ended.
enum : int { kCompleted = 0, kFaultOutsideLocks = 70, kFaultUnderReader = 71, kFaultUnderWriter = 72, kNoMemory = 73 };

// The child's end at a fault (quicker than a sanitizer's report with its
// stack); which lock it held is in the shared memory of in_child.
constexpr int kFaulted = 74;
void on_fault(int) { _exit(kFaulted); }

// `size` bytes of `fill` that end where an unreadable page begins.
void *against_unreadable_page(size_t size, int fill) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (size > page) _exit(kNoMemory);
  void *p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) _exit(kNoMemory);
  uint8_t *bytes = static_cast<uint8_t *>(p);
  if (mprotect(bytes + page, page, PROT_NONE) != 0) _exit(kNoMemory);
  memset(bytes, fill, page);
  return bytes + page - size;
}

// The arguments of the call table: number 0, small values, and caller
// memory as the mode has it.  In the probe it counts what it hands out.
class Input : public FixedArguments<Input> {
 public:
  Input(Mode mode, size_t text_bound) : mode_(mode), text_bound_(text_bound) {}

  template <typename T>
  T *buffer(size_t count) {
    const size_t bytes = count * sizeof(T);
    if constexpr (std::is_const<T>::value) {
      ++inputs;
      switch (mode_) {
        case Mode::null_inputs: return nullptr;
        case Mode::exact_inputs: return static_cast<T *>(against_unreadable_page(bytes, 1));
        case Mode::short_inputs: return static_cast<T *>(against_unreadable_page(bytes > 0 ? bytes - 1 : 0, 1));
        default: return reinterpret_cast<T *>(block(bytes, 1));
      }
    }
    ++outputs;
    return mode_ == Mode::null_outputs ? nullptr : reinterpret_cast<T *>(block(bytes, 0));
  }
  const char *text() {
    ++texts;
    switch (mode_) {
      case Mode::null_inputs: return nullptr;
      case Mode::exact_inputs: return static_cast<const char *>(against_unreadable_page(text_bound_, kTextByte));
      case Mode::short_inputs: return static_cast<const char *>(against_unreadable_page(text_bound_ - 1, kTextByte));
      default: return "x";
    }
  }

  int texts = 0, inputs = 0, outputs = 0;

 private:
  Mode mode_;
  size_t text_bound_;
};

#include "call_table.h"

// How a child ended, with what it wrote on standard error (a sanitizer's
// report, shown when the ending is not one the rule allows).
struct Ending {
  int how;
  std::string errors;

  std::string said() const {
    std::string what;
    switch (how) {
      case kCompleted: what = "completed"; break;
      case kFaultOutsideLocks: what = "faulted outside the lock sections"; break;
      case kFaultUnderReader: what = "faulted under the reader lock"; break;
      case kFaultUnderWriter: what = "faulted under the writer lock"; break;
      case kNoMemory: what = "could not map its test memory"; break;
      default: what = "ended otherwise (" + std::to_string(how) + ")";
    }
    return errors.empty() ? what : what + "; its standard error:\n" + errors;
  }
};

// Runs the call in a child process.  A child that does not complete ended at
// a fault (its handler, or a sanitizer's report of the store or read through
// NULL just before it); the sections it had open then are in shared memory.
Ending in_child(const Call &c, Mode mode, size_t text_bound) {
  static volatile int *const open_sections = [] {
    void *p = mmap(nullptr, 2 * sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<volatile int *>(p);
  }();
  if (open_sections == nullptr) return {-1, "no shared memory"};
  open_sections[0] = open_sections[1] = 0;
  int errors[2];
  if (pipe(errors) != 0) return {-1, "pipe failed"};
  const pid_t pid = fork();
  if (pid == 0) {
    close(errors[0]);
    dup2(errors[1], STDERR_FILENO);
    fake::get().shared_open = open_sections;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_fault;
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);
    Input in(mode, text_bound);
    c.run(in);
    _exit(kCompleted);
  }
  close(errors[1]);
  Ending e{-1, ""};
  char chunk[4096];
  ssize_t got;
  while ((got = read(errors[0], chunk, sizeof chunk)) > 0) e.errors.append(chunk, static_cast<size_t>(got));
  close(errors[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return e;
  if (WIFEXITED(status) && (WEXITSTATUS(status) == kCompleted || WEXITSTATUS(status) == kNoMemory)) {
    e.how = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == kFaulted) ||
             (WIFEXITED(status) && (e.errors.find("Sanitizer") != std::string::npos ||
                                    e.errors.find("runtime error:") != std::string::npos))) {
    e.how = open_sections[0] > 0 ? kFaultUnderWriter : open_sections[1] > 0 ? kFaultUnderReader : kFaultOutsideLocks;
  } else {
    e.how = 1000 + WEXITSTATUS(status);
  }
  return e;
}

struct Rule {
  Mode mode;
  const char *what;
  bool for_inputs;     // the calls that take texts or input buffers; else those with outputs
  bool must_complete;  // else it may fault, but not under the writer lock
  bool under_reader;   // and, when it may fault, under the reader lock too
};

// A caller's text or input buffer is read before the lock, as a getter's
// lookup name is: one that faults faults outside every section (a reader
// killed in its section would leave its slot to be recovered).
const Rule kRules[] = {
    {Mode::null_inputs, "NULL texts and input buffers", true, true, false},
    {Mode::exact_inputs, "unterminated texts of their bound, input buffers of their size, at an unreadable page", true,
     true, false},
    {Mode::short_inputs, "the same one byte short", true, false, false},
    {Mode::null_outputs, "NULL outputs", false, false, true},
};

class CallerMemory : public FakeRegionTest {};

TEST_F(CallerMemory, NoCallFaultsUnderTheWriterLock) {
  // Connection names of 127 text bytes, so the name lookups compare the
  // caller's text to its end.
  const std::string long_name(127, kTextByte);
  for (int n = 0; n < WANBOARD_CONNECTIONS; ++n) ASSERT_EQ(wanboard_set_name(n, long_name.c_str()), 0);

  // Which memory each function takes, from calls made while detached (they
  // return at once, and the arguments are drawn all the same).
  wanboard_exit();
  struct Takes {
    const Call *call;
    bool inputs, outputs;
  };
  std::vector<Takes> takes;
  std::set<std::string> take_texts;
  for (const Call &c : kCalls) {
    if (strcmp(c.name, "wanboard_init") == 0) continue;  // the one call that attaches
    Input probe(Mode::probe, 0);
    c.run(probe);
    if (probe.texts > 0) take_texts.insert(c.name);
    if (probe.texts + probe.inputs + probe.outputs > 0)
      takes.push_back({&c, probe.texts + probe.inputs > 0, probe.outputs > 0});
  }
  ASSERT_EQ(wanboard_init(), 0);
  forget();

  // The bound table and the functions that take texts are the same set.
  for (const std::string &name : take_texts) EXPECT_EQ(text_bounds().count(name), 1u) << name << ": no text bound";
  for (const auto &bound : text_bounds())
    EXPECT_EQ(take_texts.count(bound.first), 1u) << bound.first << ": takes no text";

  size_t runs = 0;
  for (const Rule &rule : kRules)
    for (const Takes &t : takes) {
      if (!(rule.for_inputs ? t.inputs : t.outputs)) continue;
      const auto bound = text_bounds().find(t.call->name);
      const size_t text_bound = bound != text_bounds().end() ? bound->second : 1;
      SCOPED_TRACE(std::string(t.call->name) + " with " + rule.what);
      const Ending e = in_child(*t.call, rule.mode, text_bound);
      ++runs;
      if (rule.must_complete) {
        EXPECT_EQ(e.how, kCompleted) << e.said();
      } else {
        EXPECT_TRUE(e.how == kCompleted || e.how == kFaultOutsideLocks ||
                    (rule.under_reader && e.how == kFaultUnderReader))
            << e.said();
      }
    }
  EXPECT_GT(runs, 0u);
}

// The child's report is what the test rests on: a call that faults in a
// writer section is seen as one.
TEST_F(CallerMemory, AFaultInAWriterSectionIsSeen) {
  const Call under_the_writer_lock = {"a read of an unreadable page in a writer section", [](Input &) {
                                        const auto *unreadable =
                                            static_cast<const volatile char *>(against_unreadable_page(0, 0));
                                        crwmmap_writerlock(nullptr);
                                        (void)*unreadable;
                                      }};
  EXPECT_EQ(in_child(under_the_writer_lock, Mode::probe, 1).how, kFaultUnderWriter);
  const Call outside = {"a read of an unreadable page outside the sections", [](Input &) {
                          const auto *unreadable = static_cast<const volatile char *>(against_unreadable_page(0, 0));
                          (void)*unreadable;
                        }};
  EXPECT_EQ(in_child(outside, Mode::probe, 1).how, kFaultOutsideLocks);
}

}  // namespace
