// Modal dialogs from the program's templates, their controls by id, and data exchange with the
// standard validation messages.
#pragma once

#include <string>

#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

namespace win {

class CDialog;

// Carries one data exchange: into the controls (m_bSaveAndValidate FALSE) or out of them with
// validation. A failed check shows the standard message, gives the control the focus and ends the
// exchange; UpdateData then returns FALSE and the dialog stays open.
class CDataExchange {
 public:
  CDataExchange(CDialog* dialog, BOOL save_and_validate)
      : m_bSaveAndValidate(save_and_validate), m_pDlgWnd(dialog) {}
  BOOL m_bSaveAndValidate;
  CDialog* m_pDlgWnd;
  HWND PrepareCtrl(int id);
  HWND PrepareEditCtrl(int id) { return PrepareCtrl(id); }
  // Shows `message` (owner the dialog) and ends the exchange.
  [[noreturn]] void Fail(const std::string& message);
  int last_control() const { return last_control_; }

 private:
  int last_control_ = 0;
};

// Ends an exchange that has failed.
struct DataExchangeFailed {};

void DDX_Text(CDataExchange* dx, int id, std::string& value);
void DDX_Text(CDataExchange* dx, int id, DWORD& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDV_MinMaxDWord(CDataExchange* dx, DWORD value, DWORD min, DWORD max);
void DDV_MinMaxInt(CDataExchange* dx, int value, int min, int max);
void DDV_MaxChars(CDataExchange* dx, const std::string& value, int max_chars);

// The standard validation texts.
extern const char kPromptPositiveInteger[];  // "Please enter a positive integer."
extern const char kPromptInteger[];          // "Please enter an integer."
extern const char kPromptIntegerRange[];     // "Please enter an integer between %1 and %2."
extern const char kPromptMaxChars[];         // "Please enter no more than %1 characters."

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT template_id, CWnd* parent = nullptr);
  ~CDialog() override;

  // Creates the dialog from its template and runs it until EndDialog: the button's result, or -1
  // when the dialog refused its creation or its template is missing.
  virtual INT_PTR DoModal();
  // From any thread; the dialog closes once its handler has returned.
  void EndDialog(int result);

  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  virtual void DoDataExchange(CDataExchange* dx);
  BOOL UpdateData(BOOL save_and_validate = TRUE);
  void GotoDlgCtrl(CWnd* control);
  void SetDefID(UINT id);

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnClose() override;

  UINT template_id() const { return template_id_; }

 protected:
  CWnd* m_pParentWnd;

 private:
  UINT template_id_;
};

class CStatic : public CWnd {
 public:
  HICON SetIcon(HICON icon);
  BOOL Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF);
};

class CButton : public CWnd {};

class CEdit : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  void SetLimitText(UINT max);
};

class CProgressCtrl : public CWnd {
 public:
  void SetRange(short lower, short upper);
  void SetRange32(int lower, int upper);
  void GetRange(int& lower, int& upper) const;
  int SetStep(int step);
  int SetPos(int pos);
  int GetPos() const;
  int StepIt();
};

class CSliderCtrl : public CWnd {
 public:
  void SetRange(int min, int max, BOOL redraw = FALSE);
  int GetRangeMin() const;
  int GetRangeMax() const;
  void SetTicFreq(int frequency);
  void SetPos(int pos);
  int GetPos() const;
};

class CSpinButtonCtrl : public CWnd {
 public:
  void SetRange(short lower, short upper);
  void SetRange32(int lower, int upper);
  void GetRange32(int& lower, int& upper) const;
  int SetBase(int base);
  int SetPos(int pos);
  int GetPos() const;
  CWnd* SetBuddy(CWnd* buddy);
  CWnd* GetBuddy() const;
};

class CListCtrl : public CWnd {
 public:
  int InsertColumn(int column, LPCSTR heading, int format = LVCFMT_LEFT, int width = -1,
                   int sub_item = -1);
  // -1 when the row cannot be inserted.
  int InsertItem(int item, LPCSTR text);
  int InsertItem(UINT mask, int item, LPCSTR text, UINT state, UINT state_mask, int image,
                 LPARAM param);
  BOOL SetItemText(int item, int sub_item, LPCSTR text);
  std::string GetItemText(int item, int sub_item) const;
  int GetItemText(int item, int sub_item, LPSTR buffer, int size) const;
  BOOL SetItemData(int item, DWORD_PTR data);
  DWORD_PTR GetItemData(int item) const;
  BOOL DeleteAllItems();
  int GetItemCount() const;
  UINT GetItemState(int item, UINT mask) const;
  BOOL SetItemState(int item, UINT state, UINT mask);
  int GetNextItem(int start, int flags) const;
  // Rows that may be inserted at most; further InsertItem calls fail (a full list).
  static constexpr int kMaxRows = 100000;
};

// A static control that paints itself (the disk-usage pie): derive and override OnPaint.
class COwnerDrawnStatic : public CStatic {};

}  // namespace win
