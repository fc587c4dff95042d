/*
 * Shows one dialog listing a transport's signal sources and stores the chosen number as the
 * default source. RunSignalSourceSetup answers the standard options first, then installs a
 * resource catalogue built around the program's caption and runs CSetupApp. The app opens
 * CSignalSourceDlg, which reads the current source when it starts and writes a new one on OK. Both
 * work on the installation directory derived from the program's path. The SetupProgram passed in
 * supplies the caption and the sources, so the programs share the rest.
 */
#include "sim/setup/signal_source_setup.h"

#include <iterator>

#include "platform/standard_options.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resource_types.h"
#include "sim/common/decoder_settings.h"

namespace lvsim {
namespace {

using win::res::ControlClass;
using win::res::DialogControl;

constexpr win::UINT IDD_SIGNAL_SOURCE = 100;
constexpr int IDC_SOURCE_LIST = 1001;

// The number, not the position in the table, is what gets stored, so rows can be reordered freely
// but not renumbered.
const SignalSource kNabtsSources[] = {
    {0, "Antenna (tuner)"},
    {1, "Cable (tuner)"},
    {2, "Composite video input"},
    {3, "S-Video input"},
};

const SignalSource kCasSources[] = {
    {0, "Antenna"},
    {1, "Cable"},
    {2, "Satellite"},
};

constexpr win::DWORD kVisible = win::WS_VISIBLE;
// Positions and sizes are in dialog units within the 180 by 107 template below. LVS_SINGLESEL is
// what lets OnOK ask for one selected row and stop there; LVS_SHOWSELALWAYS keeps that row marked
// while a button has the focus.
const DialogControl kSourceControls[] = {
    {ControlClass::kStatic, win::IDC_STATIC, "Signal source of the decoder :", kVisible, 7, 7, 166,
     8},
    {ControlClass::kListView, IDC_SOURCE_LIST, "",
     kVisible | win::WS_BORDER | win::WS_TABSTOP | win::LVS_REPORT | win::LVS_SINGLESEL |
         win::LVS_SHOWSELALWAYS,
     7, 18, 166, 62},
    {ControlClass::kButton, win::IDOK, "OK", kVisible | win::WS_TABSTOP | win::BS_DEFPUSHBUTTON, 35,
     86, 50, 14},
    {ControlClass::kButton, win::IDCANCEL, "Cancel", kVisible | win::WS_TABSTOP, 95, 86, 50, 14},
};

// Passed on through data(), so it must stay a whole literal with its terminator.
constexpr std::string_view kSourceColumn = "Signal source";

class CSignalSourceDlg : public win::CDialog {
 public:
  CSignalSourceDlg(const SetupProgram& program, std::string installDirectory)
      : CDialog(IDD_SIGNAL_SOURCE),
        m_program(program),
        m_installDirectory(std::move(installDirectory)) {}

  win::BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    auto* list = dynamic_cast<win::CListCtrl*>(GetDlgItem(IDC_SOURCE_LIST));
    // Without the list the dialog still opens, and OnOK then treats it as no choice.
    if (list == nullptr) return win::TRUE;
    list->InsertColumn(0, kSourceColumn.data(), win::LVCFMT_LEFT, 240);
    // Empty when no source could be read; it then equals no number below and no row is selected.
    const std::optional<win::WORD> current = ReadDefaultSource(m_installDirectory);
    int row = 0;
    for (const SignalSource& source : m_program.sources) {
      // LVIF_PARAM stores the source's number with its row, which is where OnOK gets it back. The
      // returned index plus one is the next insertion point, so the rows keep the table's order.
      row = list->InsertItem(win::LVIF_TEXT | win::LVIF_PARAM, row, source.name, 0, 0, 0,
                             source.number);
      if (row < 0) break;
      if (current == source.number) {
        // The second argument is the mask of state bits to change, the first their new values.
        list->SetItemState(row, win::LVIS_SELECTED | win::LVIS_FOCUSED,
                           win::LVIS_SELECTED | win::LVIS_FOCUSED);
      }
      ++row;
    }
    return win::TRUE;
  }

  void OnOK() override {
    auto* list = dynamic_cast<win::CListCtrl*>(GetDlgItem(IDC_SOURCE_LIST));
    // Searching from -1 starts at the first row; -1 also comes back when nothing is selected.
    const int chosen = list != nullptr ? list->GetNextItem(-1, win::LVIS_SELECTED) : -1;
    if (chosen >= 0) {
      const auto source = static_cast<win::WORD>(list->GetItemData(chosen));
      // The file is left untouched when it already names the chosen source. An absent setting
      // differs from any number, so the choice is then written.
      if (ReadDefaultSource(m_installDirectory) != source &&
          !WriteDefaultSource(m_installDirectory, source)) {
        const std::string text = "The signal source cannot be written to " +
                                 DecoderSettingsPath(m_installDirectory) + ".";
        win::MessageBoxA(m_hWnd, text.c_str(), m_program.caption, win::MB_OK | win::MB_ICONERROR);
        // The dialog stays open after a failed write, so the user can retry or cancel.
        return;
      }
    }
    EndDialog(win::IDOK);
  }

 private:
  const SetupProgram& m_program;
  std::string m_installDirectory;
};

// Runs the dialog from InitInstance and carries its outcome to the exit code.
class CSetupApp : public win::CWinApp {
 public:
  CSetupApp(const SetupProgram& program, std::string installDirectory)
      : m_program(program), m_installDirectory(std::move(installDirectory)) {}
  win::BOOL InitInstance() override {
    CSignalSourceDlg dialog(m_program, m_installDirectory);
    // DoModal gives -1 when the dialog cannot be created; OK and Cancel both count as success.
    m_exitCode = dialog.DoModal() == -1 ? 1 : 0;
    // FALSE skips the main message loop, since the work is over once the dialog closes; the exit
    // code then comes from ExitInstance.
    return win::FALSE;
  }
  int ExitInstance() override { return m_exitCode; }

 private:
  const SetupProgram& m_program;
  std::string m_installDirectory;
  int m_exitCode = 0;
};

// The program's file name, as --help and --version name it: the two NABTS programs share a setup.
std::string ProgramName(int argc, char** argv) {
  const std::string path = argc > 0 ? argv[0] : "";
  // Either kind of slash separates, so "WC200\mcstup32.exe" gives "mcstup32.exe".
  const std::size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string Usage(const SetupProgram& program, const std::string& name) {
  std::string sources;
  for (const SignalSource& source : program.sources) {
    sources += "    " + std::to_string(source.number) + " " + source.name + "\n";
  }
  return "Usage: " + name + "\n" +
         "The stand-in of the decoding software's signal-source setup \"" + program.caption +
         "\".\n"
         "Its one dialog lists the signal sources, with the one chosen that DefaultSource of\n"
         "[ICASTDCD] names in icastdcd.ini, in the folder above the program's own; OK writes the\n"
         "chosen one there. It takes no arguments. The sources:\n" +
         sources +
         "\n"
         "  --help     show this text\n"
         "  --version  show the version\n"
         "\n"
         "Exit status: 0; 1 when the dialog cannot open.\n";
}

}  // namespace

const SetupProgram kNabtsSetup{"NABTS Decoder Signal Source", kNabtsSources};
const SetupProgram kCasSetup{"Decoder Signal Source", kCasSources};

std::string InstallDirectoryOf(const std::string& programPath) {
  std::string path = programPath;
  // The first round drops the file name, the second its folder: "/opt/rx/WC200/mcstup32.exe"
  // becomes "/opt/rx/WC200", then "/opt/rx". "WC200/mcstup32.exe" becomes "WC200", then ".".
  for (int component = 0; component < 2; ++component) {
    const std::size_t separator = path.find_last_of("\\/");
    path = separator == std::string::npos ? std::string(".") : path.substr(0, separator);
  }
  // A folder directly under the root leaves nothing before its slash: "/WC200/mcstup32.exe" ends
  // as "", meaning "/".
  return path.empty() ? "/" : path;
}

int RunSignalSourceSetup(const SetupProgram& program, int argc, char** argv) {
  const std::string name = ProgramName(argc, argv);
  if (platform::AnswerStandardOption(argc, argv, name, Usage(program, name))) return 0;
  // The catalogue refers to this local array, so both must outlive AfxWinMain.
  const win::res::DialogTemplate dialogs[] = {
      {IDD_SIGNAL_SOURCE, program.caption,
       win::WS_POPUP | win::WS_CAPTION | win::WS_SYSMENU | win::DS_MODALFRAME | win::DS_SETFONT |
           win::DS_CENTER,
       "MS Sans Serif", 8, 0, 0, 180, 107, kSourceControls},
  };
  win::res::Catalogue catalogue{};
  catalogue.dialogs = dialogs;
  win::AfxSetResourceCatalogue(&catalogue);
  CSetupApp app(program, InstallDirectoryOf(argc > 0 ? argv[0] : ""));
  const int exitCode = win::AfxWinMain(app, argc, argv);
  // Unset before the locals it points to go out of scope.
  win::AfxSetResourceCatalogue(nullptr);
  return exitCode;
}

}  // namespace lvsim
