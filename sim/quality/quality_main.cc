// Quality.exe: the signal-quality meter the controller starts from its Quality Meter command. Its
// window shows the data channel and the transport library of its command line, and the receiver's
// bit error rate and counters from the client library, read again every second.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/standard_options.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "receiver/library/lvox_rcvr.h"
#include "sim/quality/quality_command_line.h"
#include "sim/quality/quality_resources.h"

namespace {

using namespace win;

// The client id the meter registers with (the controller's is 8992).
constexpr std::uint32_t kQualityClientId = 8993;
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 1000;

class CQualityDlg : public CDialog {
 public:
  explicit CQualityDlg(const lvsim::QualityOptions& options)
      : CDialog(lvsim::IDD_QUALITY_METER), options_(options) {}
  ~CQualityDlg() override { Unregister(); }

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetDlgItemText(lvsim::IDC_DATA_CHANNEL, std::to_string(options_.data_channel).c_str());
    SetDlgItemText(lvsim::IDC_TRANSPORT_LIBRARY,
                   options_.transport_library.empty()
                       ? AfxLoadString(lvsim::IDS_QUALITY_NO_NAME).c_str()
                       : options_.transport_library.c_str());
    Refresh();
    SetTimer(kRefreshTimer, kRefreshMs);
    return TRUE;
  }

  void OnTimer(UINT_PTR id) override {
    if (id == kRefreshTimer) Refresh();
    CDialog::OnTimer(id);
  }

 private:
  // Registers while no registration is held, reads every figure, and gives the registration up
  // when the receiver has gone, so that the next receiver is found.
  void Refresh() {
    if (handle_ == nullptr) {
      std::uint32_t status = 0;
      handle_ = DRRegister(kQualityClientId, &status);
    }
    float ber = 0;
    std::uint32_t received = 0, lost = 0, bytes = 0;
    const bool running = handle_ != nullptr && DRGlobalStatusGetBER(handle_, &ber) != 0;
    const bool have_received = running && DRGlobalStatusGetNoFileRcvd(handle_, &received) != 0;
    const bool have_lost = running && DRGlobalStatusGetNoFileLost(handle_, &lost) != 0;
    const bool have_bytes = running && DRGlobalStatusGetNoStreamByteRcvd(handle_, &bytes) != 0;
    const std::string none = AfxLoadString(lvsim::IDS_NO_READING);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g", static_cast<double>(ber));
    SetDlgItemText(lvsim::IDC_BIT_ERROR_RATE, running ? rate : none.c_str());
    SetDlgItemText(lvsim::IDC_FILES_RECEIVED,
                   have_received ? std::to_string(received).c_str() : none.c_str());
    SetDlgItemText(lvsim::IDC_FILES_LOST, have_lost ? std::to_string(lost).c_str() : none.c_str());
    SetDlgItemText(lvsim::IDC_STREAM_BYTES,
                   have_bytes ? std::to_string(bytes).c_str() : none.c_str());
    // The state last: who sees it changed sees the figures that go with it.
    SetDlgItemText(
        lvsim::IDC_RECEIVER_STATE,
        AfxLoadString(running ? lvsim::IDS_RECEIVER_RUNNING : lvsim::IDS_RECEIVER_NOT_RUNNING)
            .c_str());
    if (!running) Unregister();
  }

  void Unregister() {
    if (handle_ == nullptr) return;
    std::uint32_t status = 0;
    DRUnregister(handle_, &status);
    handle_ = nullptr;
  }

  lvsim::QualityOptions options_;
  LVOX_HANDLE handle_ = nullptr;
};

class CQualityApp : public CWinApp {
 public:
  explicit CQualityApp(const lvsim::QualityOptions& options) : options_(options) {}
  BOOL InitInstance() override {
    CQualityDlg dialog(options_);
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
  }

 private:
  lvsim::QualityOptions options_;
};

}  // namespace

int main(int argc, char** argv) {
  AfxSetResourceCatalogue(&lvsim::QualityCatalogue());
  const std::string usage =
      AfxLoadString(lvsim::IDS_QUALITY_USAGE) +
      "\n"
      "The stand-in of the signal-quality meter that the controller's Quality Meter command\n"
      "starts: its window shows the data channel and transport library of its command line, and\n"
      "the receiver's state, bit error rate and counters, read again every second. The switch\n"
      "letters are taken in either case; the data channel is a number, the library name may be\n"
      "empty.\n"
      "\n"
      "  --help     show this text\n"
      "  --version  show the version\n"
      "\n"
      "Exit status: 0 when its window is closed, 2 for a bad command line.\n";
  if (platform::AnswerStandardOption(argc, argv, "Quality.exe", usage)) return 0;
  lvsim::QualityOptions options;
  std::string error;
  if (!lvsim::ParseQualityCommandLine(std::vector<std::string>(argv + 1, argv + argc), &options,
                                      &error)) {
    std::fprintf(stderr, "Quality.exe: %s\n%s\n", error.c_str(),
                 AfxLoadString(lvsim::IDS_QUALITY_USAGE).c_str());
    return 2;
  }
  CQualityApp app(options);
  return AfxWinMain(app, argc, argv);
}
