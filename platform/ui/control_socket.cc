// The control socket: one command a line, replies as data lines followed by one status line
// ("ok ..." or "error ..."). docs/headless-ui.md describes the protocol.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <sstream>
#include <string_view>
#include <thread>

#include "platform/runtime_dir.h"
#include "platform/socket_io.h"
#include "platform/ui/session_end.h"
#include "platform/ui/tray_host.h"
#include "platform/ui/ui_core.h"
#include "platform/ui/ui_testing.h"
#include "platform/ui/window.h"

namespace platform::ui {
namespace {

constexpr auto kActionPatience = std::chrono::seconds(10);
constexpr int kDefaultWaitMs = 10000;
// The longest command line, in bytes before its LF (a CR of a CRLF counted), and the reply to a
// longer one.
constexpr std::size_t kMaxLineBytes = 64 * 1024;
const std::string kLineTooLong =
    "error line longer than " + std::to_string(kMaxLineBytes) + " bytes\n";

std::string Hex(std::uintptr_t value) {
  char text[32];
  snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value));
  return text;
}
std::string Hex(win::HWND hwnd) {
  return Hex(reinterpret_cast<std::uintptr_t>(hwnd));
}

const char* ClassWord(win::res::ControlClass c) {
  switch (c) {
    case win::res::ControlClass::kStatic:
      return "static";
    case win::res::ControlClass::kButton:
      return "button";
    case win::res::ControlClass::kEdit:
      return "edit";
    case win::res::ControlClass::kProgress:
      return "progress";
    case win::res::ControlClass::kListView:
      return "listview";
    case win::res::ControlClass::kTrackbar:
      return "trackbar";
    case win::res::ControlClass::kUpDown:
      return "updown";
  }
  return "static";
}

// Depth first: a popup's line is followed directly by the lines of its items, with no mark where
// they end. A popup without items is still recognised by its flag.
void DescribeMenuItems(const std::vector<MenuItemRecord>& items, std::ostringstream& out) {
  for (const auto& item : items) {
    if ((item.flags & win::MF_SEPARATOR) != 0) {
      out << "separator\n";
    } else if (!item.items.empty() || (item.flags & win::MF_POPUP) != 0) {
      out << "popup " << Quote(item.text) << "\n";
      DescribeMenuItems(item.items, out);
    } else {
      out << "item " << item.id << ((item.flags & win::MF_GRAYED) != 0 ? " grayed " : " enabled ")
          << Quote(item.text) << "\n";
    }
  }
}

void DescribeControl(const WindowRecord& c, std::ostringstream& out) {
  out << "control " << c.id << " class=" << ClassWord(c.control_class) << " visible=" << c.visible
      << " enabled=" << c.enabled;
  switch (c.control_class) {
    case win::res::ControlClass::kProgress:
      out << " range=" << c.range_min << "," << c.range_max << " pos=" << c.pos
          << " step=" << c.step;
      break;
    case win::res::ControlClass::kTrackbar:
      out << " range=" << c.range_min << "," << c.range_max << " pos=" << c.pos
          << " tics=" << c.tic_freq;
      break;
    case win::res::ControlClass::kUpDown: {
      WindowRecord* buddy = FindWindowRecord(c.buddy);
      out << " range=" << c.range_min << "," << c.range_max << " pos=" << c.pos
          << " base=" << c.base << " buddy=" << (buddy != nullptr ? buddy->id : 0);
      break;
    }
    case win::res::ControlClass::kListView: {
      out << " columns=";
      for (std::size_t i = 0; i < c.columns.size(); ++i) {
        out << (i ? "," : "") << Quote(c.columns[i].heading) << ":" << c.columns[i].width;
      }
      out << " rows=" << c.rows.size();
      break;
    }
    case win::res::ControlClass::kStatic:
      if (c.image_id != 0) out << " image=" << c.image_id;
      break;
    default:
      break;
  }
  if (c.control_class == win::res::ControlClass::kEdit && (c.style & win::ES_READONLY) != 0)
    out << " readonly=1";
  out << " text=" << Quote(c.text) << "\n";
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    const ListRow& row = c.rows[i];
    out << "row " << c.id << " " << i << " data=" << row.data
        << " selected=" << ((row.state & win::LVIS_SELECTED) != 0);
    for (const auto& text : row.texts) out << " " << Quote(text);
    out << "\n";
  }
}

void DescribeDialog(const WindowRecord& d, std::ostringstream& out) {
  WindowRecord* focus = FindWindowRecord(d.focus);
  out << "dialog " << Hex(d.hwnd) << " template=" << d.template_id << " caption=" << Quote(d.text)
      << " visible=" << d.visible << " enabled=" << d.enabled
      << " highlighted=" << d.caption_highlighted << " flashes=" << d.flash_count
      << " rect=" << d.rect.left << "," << d.rect.top << "," << d.rect.right << "," << d.rect.bottom
      << " focus=" << (focus != nullptr ? focus->id : 0) << "\n";
  for (win::HWND child : d.children) {
    if (WindowRecord* c = FindWindowRecord(child)) DescribeControl(*c, out);
  }
}

// A dialog by reference: "top" (the newest shown), its template number, or its handle (0x...).
WindowRecord* FindDialog(const std::string& ref) {
  Core& core = TheCore();
  WindowRecord* found = nullptr;
  bool by_handle = ref.rfind("0x", 0) == 0;
  std::uintptr_t value =
      strtoul(ref.c_str() + (ref[0] == '#' ? 1 : 0), nullptr, by_handle ? 16 : 10);
  for (auto& [hwnd, record] : core.windows) {
    if (record->kind != WindowKind::kDialog) continue;
    if (by_handle ? reinterpret_cast<std::uintptr_t>(hwnd) == value
                  : (ref == "top" ? record->visible : record->template_id == value)) {
      if (found == nullptr || record->hwnd > found->hwnd) found = record.get();
    }
  }
  return found;
}

}  // namespace

std::string DescribeState(const std::string& what) {
  Core& core = TheCore();
  std::lock_guard lock(core.mutex);
  std::ostringstream out;
  bool all = what == "state";
  if (all || what == "windows") {
    for (auto& [hwnd, r] : core.windows) {
      if (r->kind != WindowKind::kFrame) continue;
      out << "window " << Hex(hwnd) << " class=" << Quote(r->class_name)
          << " title=" << Quote(r->text) << " visible=" << r->visible << "\n";
    }
  }
  if (all || what == "tray") {
    for (auto& [key, t] : core.tray) {
      out << "tray uid=" << t.uid << " hwnd=" << Hex(t.hwnd) << " message=" << t.callback_message
          << " icon=" << IconId(t.icon) << " tip=" << Quote(t.tip) << "\n";
    }
  }
  if (all || what == "menu") {
    for (OpenMenu* m : core.menus) {
      out << "menu owner=" << Hex(m->owner) << " at=" << m->at.x << "," << m->at.y << "\n";
      DescribeMenuItems(m->items, out);
    }
  }
  if (all || what == "boxes") {
    for (BoxRecord* b : core.boxes) {
      char type[16];
      snprintf(type, sizeof type, "0x%X", b->type);
      out << "box " << b->number << " owner=" << Hex(b->owner) << " type=" << type << " buttons=";
      auto buttons = BoxButtons(b->type);
      for (std::size_t i = 0; i < buttons.size(); ++i) out << (i ? "," : "") << buttons[i].name;
      out << " caption=" << Quote(b->caption) << " text=" << Quote(b->text) << "\n";
    }
  }
  if (all || what == "dialogs") {
    for (auto& [hwnd, r] : core.windows) {
      if (r->kind == WindowKind::kDialog) DescribeDialog(*r, out);
    }
  }
  if (what.rfind("dialog:", 0) == 0) {
    if (WindowRecord* d = FindDialog(what.substr(7))) DescribeDialog(*d, out);
  }
  if (all) out << "cursor " << (core.wait_cursor ? "wait" : "arrow") << "\n";
  return out.str();
}

namespace {

// The value of a hexadecimal digit, or -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') {
        if (line[i] == '\\' && i + 1 < line.size()) {
          char e = line[++i];
          int high, low;
          if (e == 'x' && i + 2 < line.size() && (high = HexDigit(line[i + 1])) >= 0 &&
              (low = HexDigit(line[i + 2])) >= 0) {
            // \xHH, as replies write a control character, so that a text read can be sent back.
            word += static_cast<char>(high * 16 + low);
            i += 2;
          } else {
            word += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
          }
        } else {
          word += line[i];
        }
        ++i;
      }
      ++i;
    } else {
      while (i < line.size() && line[i] != ' ') word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}

// Runs a user's action on the user-interface thread. Replies once it has finished, or once it has
// opened something modal (a box, a dialog, a menu) that now waits for the next command.
std::string RunAction(std::function<std::string()> action) {
  Core& core = TheCore();
  struct Progress {
    bool started = false;
    bool done = false;
    std::uint64_t epoch = 0;
    std::string error;
  };
  // Shared with the task because this function may return, after its patience runs out or
  // something modal opens, while the task is still queued or running.
  auto progress = std::make_shared<Progress>();
  PostTask([progress, action = std::move(action)] {
    {
      std::lock_guard lock(TheCore().mutex);
      progress->started = true;
      // Taken when the task starts, not when it is posted, so that something modal opened by
      // earlier work is not mistaken for this action's doing.
      progress->epoch = TheCore().modal_epoch;
    }
    // Runs without the mutex: an action that opens a box stays in here until the box is answered,
    // and other commands need the mutex to describe and answer it.
    std::string error = action();
    {
      std::lock_guard lock(TheCore().mutex);
      progress->done = true;
      progress->error = error;
    }
    // `done` is set before this, so a waiter that wakes up finds it.
    NotifyChanged();
  });
  std::unique_lock lock(core.mutex);
  // Settled means finished, or started and with the modal count moved on since. The start is
  // required because the epoch is still 0 before it and would differ from the core's by accident.
  bool settled = core.changed.wait_for(lock, kActionPatience, [&] {
    return progress->done || (progress->started && core.modal_epoch != progress->epoch);
  });
  if (!settled) return "ok pending";
  // An error is reported only from a finished action; if the reply went out because something
  // modal opened, a later error is dropped.
  if (progress->done && !progress->error.empty()) return "error " + progress->error;
  return "ok";
}

bool WaitCondition(const std::vector<std::string>& w, std::string* error) {
  Core& core = TheCore();
  const std::string& what = w.size() > 1 ? w[1] : "";
  auto number = [&](std::size_t i) { return i < w.size() ? strtol(w[i].c_str(), nullptr, 0) : 0; };
  std::function<bool()> holds;
  std::size_t timeout_at = 2;
  if (what == "box") {
    holds = [&] { return !core.boxes.empty(); };
  } else if (what == "nobox") {
    holds = [&] { return core.boxes.empty(); };
  } else if (what == "menu") {
    holds = [&] { return !core.menus.empty(); };
  } else if (what == "nomenu") {
    holds = [&] { return core.menus.empty(); };
  } else if (what == "dialog" || what == "nodialog") {
    long id = number(2);
    timeout_at = 3;
    bool want = what == "dialog";
    holds = [&core, id, want] {
      for (auto& [h, r] : core.windows) {
        if (r->kind == WindowKind::kDialog && r->visible && static_cast<long>(r->template_id) == id)
          return want;
      }
      return !want;
    };
  } else if (what == "icon") {
    long id = number(2);
    timeout_at = 3;
    holds = [&core, id] {
      for (auto& [k, t] : core.tray) {
        if (static_cast<long>(IconId(t.icon)) == id) return true;
      }
      return false;
    };
  } else if (what == "notray") {
    holds = [&] { return core.tray.empty(); };
  } else if (what == "window") {
    std::string title = w.size() > 2 ? w[2] : "";
    timeout_at = 3;
    holds = [&core, title] {
      for (auto& [h, r] : core.windows) {
        if (r->kind == WindowKind::kFrame && r->text == title) return true;
      }
      return false;
    };
  } else if (what == "text") {
    std::string ref = w.size() > 2 ? w[2] : "";
    int id = static_cast<int>(number(3));
    std::string text = w.size() > 4 ? w[4] : "";
    timeout_at = 5;
    holds = [ref, id, text] {
      WindowRecord* d = FindDialog(ref);
      WindowRecord* c = d != nullptr ? FindChild(*d, id) : nullptr;
      return c != nullptr && c->text == text;
    };
  } else {
    *error =
        "unknown condition (box, nobox, menu, nomenu, dialog N, nodialog N, icon N, notray, window "
        "T, text D C T)";
    return false;
  }
  long ms = timeout_at < w.size() ? number(timeout_at) : kDefaultWaitMs;
  std::unique_lock lock(core.mutex);
  if (!core.changed.wait_for(lock, std::chrono::milliseconds(ms), holds)) {
    *error = "timeout";
    return false;
  }
  return true;
}

const char kHelp[] =
    "state | windows | tray | menu | boxes | dialogs | dialog D\n"
    "click [UID] | dblclick [UID] | rclick [UID] | mouse MSG [UID]\n"
    "choose ID | dismiss | answer BOX|top ok|cancel|yes|no|abort|retry|ignore|esc|enter\n"
    "press D C | key D esc|enter | close D | set D C VALUE | select D C ROW | paint D C\n"
    "wait CONDITION [MS] | fail CALL COUNT | taskbar gone|created\n"
    "endsession shutdown|logoff|cancelled | ping | program\n"
    "(D: top, a template number or a handle 0x...; C: a control id)\n";

// One command line split into words; the first is its verb.
struct Command {
  std::vector<std::string> words;

  const std::string& verb() const { return words[0]; }
  // Word `i`, or empty past the last.
  std::string arg(std::size_t i) const { return i < words.size() ? words[i] : std::string(); }
};

using Handler = std::string (*)(const Command& command);

// The status line of an action that reports its failure as a text, empty on success.
std::string OkOrError(const std::string& error) {
  return error.empty() ? "ok" : "error " + error;
}

std::string Ping(const Command&) {
  return "ok " + std::string(TheCore().backend ? TheCore().backend->Name() : "none");
}

// The file name of this program, so that a client tells the programs of the framework apart
// (lumivox-ui looks for the controller among them). Read from /proc/self/exe, which names the file
// that runs whatever the program was started as; argv[0] is whatever its starter chose.
std::string Program(const Command&) {
  static const std::string reply = [] {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) {
      return std::string("error the program's file is unknown: ") +
             (n < 0 ? strerror(errno) : "its path is too long");
    }
    std::string file(path, static_cast<std::size_t>(n));
    // The file of a program that was built or installed anew while it runs reads "... (deleted)".
    constexpr std::string_view kReplaced = " (deleted)";
    if (file.size() > kReplaced.size() &&
        file.compare(file.size() - kReplaced.size(), kReplaced.size(), kReplaced) == 0) {
      file.resize(file.size() - kReplaced.size());
    }
    return "ok " + Escape(file.substr(file.rfind('/') + 1));
  }();
  return reply;
}

std::string Help(const Command&) {
  return std::string(kHelp) + "ok";
}

// state, windows, tray, menu, boxes and dialogs: the part of the state the verb names.
std::string Describe(const Command& command) {
  return DescribeState(command.verb()) + "ok";
}

std::string DescribeOneDialog(const Command& command) {
  std::string text = DescribeState("dialog:" + command.arg(1));
  return text.empty() ? "error no dialog " + Escape(command.arg(1)) : text + "ok";
}

// The tray icon `uid_word` hears `messages` from the mouse.
std::string TrayMouse(const std::string& uid_word, const std::vector<win::UINT>& messages) {
  win::UINT uid = static_cast<win::UINT>(strtoul(uid_word.c_str(), nullptr, 0));
  std::string error = UserTrayMouse(uid, messages);
  if (!error.empty()) return "error " + error;
  // The icon's messages are handled in order; wait until the last one has been taken.
  return RunAction([] { return std::string(); });
}

std::string Click(const Command& command) {
  return TrayMouse(command.arg(1), {win::WM_LBUTTONDOWN, win::WM_LBUTTONUP});
}

std::string DoubleClick(const Command& command) {
  return TrayMouse(command.arg(1), {win::WM_LBUTTONDOWN, win::WM_LBUTTONUP, win::WM_LBUTTONDBLCLK,
                                    win::WM_LBUTTONUP});
}

std::string RightClick(const Command& command) {
  return TrayMouse(command.arg(1), {win::WM_RBUTTONDOWN, win::WM_RBUTTONUP});
}

std::string Mouse(const Command& command) {
  return TrayMouse(command.arg(2),
                   {static_cast<win::UINT>(strtoul(command.arg(1).c_str(), nullptr, 0))});
}

std::string Choose(const Command& command) {
  return OkOrError(UserChooseMenu(atoi(command.arg(1).c_str())));
}

std::string Dismiss(const Command&) {
  return OkOrError(UserChooseMenu(0));
}

std::string Answer(const Command& command) {
  int number = command.arg(1) == "top" ? 0 : atoi(command.arg(1).c_str());
  if (number == 0 && command.arg(1) != "top") return "error answer BOX|top BUTTON";
  return OkOrError(UserAnswerBox(number, command.arg(2)));
}

// A verb on a dialog (word 1) and one of its controls (word 2).
using DialogHandler = std::string (*)(const Command& command, win::HWND dialog, int control);

template <DialogHandler handler>
std::string OnDialog(const Command& command) {
  win::HWND dialog;
  {
    std::lock_guard lock(TheCore().mutex);
    WindowRecord* d = FindDialog(command.arg(1));
    if (d == nullptr) return "error no dialog " + Escape(command.arg(1));
    dialog = d->hwnd;
  }
  return handler(command, dialog, atoi(command.arg(2).c_str()));
}

std::string Press(const Command&, win::HWND dialog, int control) {
  return RunAction([=] { return UserPressButton(dialog, control); });
}

std::string Key(const Command& command, win::HWND dialog, int) {
  return RunAction([=, key = command.arg(2)] { return UserKey(dialog, key); });
}

std::string Close(const Command&, win::HWND dialog, int) {
  return RunAction([=] { return UserCloseBox(dialog); });
}

std::string Set(const Command& command, win::HWND dialog, int control) {
  return RunAction([=, value = command.arg(3)] { return UserSetControl(dialog, control, value); });
}

std::string Select(const Command& command, win::HWND dialog, int control) {
  return RunAction(
      [=, row = atoi(command.arg(3).c_str())] { return UserSelectRow(dialog, control, row); });
}

std::string Paint(const Command& command, win::HWND dialog, int control) {
  win::HWND target;
  {
    std::lock_guard lock(TheCore().mutex);
    WindowRecord* c = FindChild(*FindWindowRecord(dialog), control);
    if (c == nullptr) return "error the dialog has no control " + Escape(command.arg(2));
    target = c->hwnd;
  }
  std::string out;
  for (const PaintOp& op : RecordPaint(target)) out += op.text + "\n";
  return out + "ok";
}

std::string Wait(const Command& command) {
  std::string error;
  return WaitCondition(command.words, &error) ? "ok" : "error " + error;
}

std::string DesktopSessionEnds(const Command& command) {
  const std::string& how_word = command.arg(1);
  if (how_word != "shutdown" && how_word != "logoff" && how_word != "cancelled") {
    return "error endsession shutdown|logoff|cancelled";
  }
  SessionEnd how = how_word == "shutdown" ? SessionEnd::kShutdown
                   : how_word == "logoff" ? SessionEnd::kLogOff
                                          : SessionEnd::kCancelled;
  std::thread([how] { EndSession(how); }).detach();
  return "ok";
}

std::string Taskbar(const Command& command) {
  if (command.arg(1) == "gone") {
    TrayHostVanished();
  } else if (command.arg(1) == "created") {
    TrayHostAppeared();
  } else {
    return "error taskbar gone|created";
  }
  return "ok";
}

std::string FailCalls(const Command& command) {
  if (command.words.size() < 3) return "error fail CALL COUNT";
  InjectFailures(command.arg(1), atoi(command.arg(2).c_str()));
  return "ok";
}

struct Verb {
  const char* name;
  Handler handler;
};

constexpr Verb kVerbs[] = {
    {"ping", Ping},
    {"program", Program},
    {"help", Help},
    {"state", Describe},
    {"windows", Describe},
    {"tray", Describe},
    {"menu", Describe},
    {"boxes", Describe},
    {"dialogs", Describe},
    {"dialog", DescribeOneDialog},
    {"click", Click},
    {"dblclick", DoubleClick},
    {"rclick", RightClick},
    {"mouse", Mouse},
    {"choose", Choose},
    {"dismiss", Dismiss},
    {"answer", Answer},
    {"press", OnDialog<Press>},
    {"key", OnDialog<Key>},
    {"close", OnDialog<Close>},
    {"set", OnDialog<Set>},
    {"select", OnDialog<Select>},
    {"paint", OnDialog<Paint>},
    {"wait", Wait},
    {"endsession", DesktopSessionEnds},
    {"taskbar", Taskbar},
    {"fail", FailCalls},
};

std::string Execute(const std::string& line) {
  Command command{Words(line)};
  if (command.words.empty()) return "error empty command";
  for (const Verb& verb : kVerbs) {
    if (command.verb() == verb.name) return verb.handler(command);
  }
  return "error unknown command " + Escape(command.verb()) + " (try help)";
}

// Plain values without a destructor: copying a Server closes nothing, and whoever drops one must
// close its descriptors first. A `listener` of -1 means that no socket is being served.
struct Server {
  int listener = -1;
  std::string path;    // as text, for messages
  int directory = -1;  // the runtime directory's ui/ (its own descriptor), or -1 for another path
  std::string name;    // the socket's name in `directory`

  // The result is ignored because there is often nothing to remove, as on a first start.
  void RemoveSocket() const {
    if (directory >= 0) {
      unlinkat(directory, name.c_str(), 0);
    } else {
      unlink(path.c_str());
    }
  }
};

Server& TheServer() {
  static Server server;
  return server;
}

// Writes all of `text`; false when the peer has gone.
bool SendAll(int connection, const std::string& text) {
  return platform::SendAll(connection, text.data(), text.size());
}

// Reads command lines and answers each. A line longer than kMaxLineBytes is answered with an error
// as soon as it passes the limit, and the rest of it up to its LF is dropped unread, so that a peer
// cannot make the socket hold more than one line; the next line is served as usual.
void Serve(int connection) {
  std::string line;
  bool dropping = false;  // within a line past the limit, already answered, until its LF
  char chunk[4096];
  for (;;) {
    ssize_t n = read(connection, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view rest(chunk, static_cast<std::size_t>(n));
    while (!rest.empty()) {
      const std::size_t newline = rest.find('\n');
      const std::string_view piece = rest.substr(0, newline);
      rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
      if (!dropping && line.size() + piece.size() > kMaxLineBytes) {
        line.clear();
        dropping = true;
        if (!SendAll(connection, kLineTooLong)) {
          close(connection);
          return;
        }
      }
      if (!dropping) line.append(piece);
      if (newline == std::string_view::npos) continue;
      if (dropping) {
        dropping = false;
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string command = std::move(line);
      line.clear();
      if (!SendAll(connection, Execute(command) + "\n")) {
        close(connection);
        return;
      }
    }
  }
  close(connection);
}

void AcceptLoop(int listener) {
  for (;;) {
    int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Shut down by StopControlSocket: the listener goes with its loop.
      close(listener);
      return;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != getuid()) {
      close(connection);  // only this user's processes may drive this user's desktop
      continue;
    }
    std::thread(Serve, connection).detach();
  }
}

// The default control socket's name in ui/.
std::string ControlSocketName(int pid) {
  return "headless-" + std::to_string(pid) + ".sock";
}

// The pid in a default control socket's name, or 0 for any other name (leading zeros and signs
// included, so that one program has exactly one name).
int PidOfControlSocketName(const std::string& name) {
  constexpr std::string_view kPrefix = "headless-";
  constexpr std::string_view kSuffix = ".sock";
  if (name.size() <= kPrefix.size() + kSuffix.size() || name.rfind(kPrefix, 0) != 0) return 0;
  const char* digits = name.data() + kPrefix.size();
  const char* end = name.data() + name.size() - kSuffix.size();
  int pid = 0;
  const auto [stop, failure] = std::from_chars(digits, end, pid);
  if (failure != std::errc() || stop != end || pid <= 0) return 0;
  return ControlSocketName(pid) == name ? pid : 0;
}

enum class Probe {
  kListening,  // a program accepts connections on it, or its backlog is full
  kRefused,    // nobody listens
  kUnknown,    // the socket could not be tried
};

// Tries to connect to socket `name` in `directory` without waiting: a program that does not
// answer holds nobody up.
Probe ProbeSocket(int directory, const std::string& name) {
  sockaddr_un address;
  if (!SocketAddressInDirectory(directory, name, &address)) return Probe::kUnknown;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    fprintf(stderr, "lumivox-ui: no socket to try the control socket %s: %s\n", name.c_str(),
            strerror(errno));
    return Probe::kUnknown;
  }
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const int error = errno;
  close(fd);
  if (connected || error == EAGAIN) return Probe::kListening;
  return error == ECONNREFUSED ? Probe::kRefused : Probe::kUnknown;
}

}  // namespace

std::string ControlSocketPathFor(int pid) {
  std::string dir;
  if (!RuntimeSubdirectory("ui", &dir)) return "";
  return dir + "/" + ControlSocketName(pid);
}

bool ListeningControlSockets(std::vector<ListeningControlSocket>* found, std::string* error) {
  found->clear();
  std::string dir;
  if (!RuntimeSubdirectory("ui", &dir, error)) return false;
  const int directory = RuntimeSubdirectoryFd("ui", error);
  if (directory < 0) return false;
  for (const std::string& name : NamesInDirectory(directory)) {
    const int pid = PidOfControlSocketName(name);
    if (pid == 0) continue;  // not a control socket's name: not ours to judge
    struct stat before {};
    if (fstatat(directory, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(before.st_mode) || before.st_uid != getuid()) {
      continue;
    }
    const Probe probe = ProbeSocket(directory, name);
    if (probe == Probe::kListening) {
      found->push_back({pid, dir + "/" + name});
      continue;
    }
    // Nobody listens. The program may yet be between its bind and its listen, or live in another
    // pid namespace, where its pid means nothing here: the socket goes only when both say that
    // its program has gone, and only the very file that was judged.
    if (probe != Probe::kRefused || kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat now {};
    if (fstatat(directory, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != before.st_dev || now.st_ino != before.st_ino) {
      continue;
    }
    if (unlinkat(directory, name.c_str(), 0) != 0 && errno != ENOENT) {
      fprintf(stderr, "lumivox-ui: the control socket %s/%s of the ended program %d stays: %s\n",
              dir.c_str(), name.c_str(), pid, strerror(errno));
    }
  }
  return true;
}

std::string ControlSocketPath() {
  const char* configured = getenv("LUMIVOX_UI_SOCKET");
  if (configured != nullptr && configured[0] != '\0') return configured;
  return ControlSocketPathFor(static_cast<int>(getpid()));
}

// A path directly inside the runtime directory's "ui" is addressed through its descriptor, and any
// other as plain text. The descriptor put in `directory` still belongs to the runtime directory
// code: the caller must not close it and duplicates it to keep one.
bool ControlSocketAddress(const std::string& path, sockaddr_un* address, int* directory,
                          std::string* name) {
  int ignored_directory;
  std::string ignored_name;
  if (directory == nullptr) directory = &ignored_directory;
  if (name == nullptr) name = &ignored_name;
  *directory = -1;
  name->clear();
  const std::size_t slash = path.rfind('/');
  std::string ui;
  // With "/run/user/1000/lumivox/ui" (25 characters) the last slash must be at 25, so a file in a
  // deeper directory takes the plain route. Asking for "ui" also creates it, even if the path
  // turns out to lie elsewhere.
  if (slash != std::string::npos && RuntimeSubdirectory("ui", &ui) && slash == ui.size() &&
      path.compare(0, slash, ui) == 0) {
    *directory = RuntimeSubdirectoryFd("ui");
    *name = path.substr(slash + 1);
    return SocketAddressInDirectory(*directory, *name, address);
  }
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  // Room is kept for the terminating zero, so a path as long as the field itself is refused.
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

void StartControlSocket() {
  Server& server = TheServer();
  if (server.listener >= 0) return;
  Server made;
  made.path = ControlSocketPath();
  sockaddr_un address;
  int directory = -1;
  if (!ControlSocketAddress(made.path, &address, &directory, &made.name)) {
    fprintf(stderr, "lumivox-ui: no control socket: bad path \"%s\"\n", made.path.c_str());
    return;
  }
  auto fail = [&made](int fd) {
    fprintf(stderr, "lumivox-ui: no control socket at %s: %s\n", made.path.c_str(),
            strerror(errno));
    if (fd >= 0) close(fd);
    if (made.directory >= 0) close(made.directory);
  };
  // A descriptor of its own, so that the socket is removed at the end from where it was made.
  if (directory >= 0 && (made.directory = fcntl(directory, F_DUPFD_CLOEXEC, 0)) < 0)
    return fail(-1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(-1);
  made.RemoveSocket();
  if (made.directory >= 0) {
    // Programs killed before they could remove their sockets leave them behind: they go now, so
    // that ui/ lists only programs that run.
    std::vector<ListeningControlSocket> listening;
    std::string error;
    if (!ListeningControlSockets(&listening, &error)) {
      fprintf(stderr, "lumivox-ui: the control sockets of ended programs stay: %s\n",
              error.c_str());
    }
  }
  // Linux gives the socket file the mode of the socket itself, less the umask: the socket is the
  // user's alone from its first moment, and the process's umask, which its other threads use for
  // the files they make meanwhile, is left alone.
  if (fchmod(fd, 0600) != 0) return fail(fd);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
    return fail(fd);
  }
  made.listener = fd;
  server = made;
  Trace("control socket " + server.path);
  std::thread(AcceptLoop, fd).detach();
  static const bool stopped_at_exit = atexit([] { StopControlSocket(); }) == 0;
  (void)stopped_at_exit;
}

void StopControlSocket() {
  Server& server = TheServer();
  if (server.listener < 0) return;
  // The name goes first, so that new clients no longer find the socket, and before the directory
  // descriptor it may need is closed.
  server.RemoveSocket();
  // Wakes the accept loop, which then closes the listener. Closing it here could let its number be
  // reused while the loop still calls accept on it. Connections already accepted go on.
  shutdown(server.listener, SHUT_RDWR);
  if (server.directory >= 0) close(server.directory);
  // Puts `listener` back to -1, so that the exit handler does nothing after an explicit stop and a
  // new start is possible.
  server = Server{};
}

}  // namespace platform::ui
